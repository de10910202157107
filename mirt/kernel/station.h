#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

/// The general settings of the node, which the top-level commands show and change.
namespace mirt {

/// `hostname`: in the prompt and in what the servers say of themselves. Nothing until it is set.
extern std::optional<std::string> host_name;
/// `host_name`, or an empty text while it is not set.
inline std::string host_text() { return host_name ? *host_name : std::string(); }

/// When the node started, as the calendar read, for `status` and the node log.
extern std::time_t node_start_time;

/// The free memory that start-up left, for `status`.
extern uint32_t startup_core_left;

}  // namespace mirt
