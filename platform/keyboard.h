#pragma once

#include <cstdint>
#include <optional>

/// The keyboard, as DOS delivers it: a key is one byte, or 0 and then a scan code.
///
/// Input that arrives faster than anyone types is handed over a line at a time, each when the program has
/// nothing else to do, so that every line of a script meets the prompt that it was meant for.
namespace pc {

namespace scan {
constexpr uint8_t nul = 3;
constexpr uint8_t shift_tab = 15;
constexpr uint8_t f1 = 59;
constexpr uint8_t f10 = 68;
constexpr uint8_t home = 71;
constexpr uint8_t up = 72;
constexpr uint8_t page_up = 73;
constexpr uint8_t left = 75;
constexpr uint8_t right = 77;
constexpr uint8_t end = 79;
constexpr uint8_t down = 80;
constexpr uint8_t page_down = 81;
constexpr uint8_t insert = 82;
constexpr uint8_t del = 83;
}  // namespace scan

/// The next byte, if one is waiting. A scan code is always there with its 0.
std::optional<uint8_t> keyboard_read();

/// The handler runs, like an interrupt, when keys have arrived.
void set_keyboard_handler(void (*handler)());

}  // namespace pc
