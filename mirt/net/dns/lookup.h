#pragma once

#include <cstdint>
#include <string_view>

namespace mirt {

/// The address that a host's text names: a dotted quad, also in brackets. 0 when it names none.
uint32_t lookup_host_address(std::string_view text);

}  // namespace mirt
