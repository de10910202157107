#pragma once

#include <cstdint>
#include <string_view>

namespace zorv {

/// The port for a number, or for "convers", "telnet" or "ttylink", however abbreviated. Otherwise 0.
uint16_t service_port_number(std::string_view text);

}  // namespace zorv
