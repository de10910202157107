#pragma once

#include <cstdint>

namespace zorv {

constexpr uint16_t finger_port = 79;

}  // namespace zorv
