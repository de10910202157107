#pragma once

#include <string>
#include <vector>

namespace mirt {

/// Brings the node up from its command line and serves the console until it is shut down.
[[noreturn]] void run_node(const std::vector<std::string>& arguments);

}  // namespace mirt
