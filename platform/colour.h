#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Inside the platform only: PC attributes to and from ANSI colour sequences (ECMA-48 SGR).
namespace pc {

/// The attribute after the sequence with these parameters, such as "1;31". Resetting gives `normal`.
uint8_t apply_colour_sequence(std::string_view parameters, uint8_t attribute, uint8_t normal);

/// The whole sequence that selects the attribute. Grey on black is left to the terminal's own colours.
std::string colour_sequence(uint8_t attribute);

}  // namespace pc
