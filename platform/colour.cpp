#include "platform/colour.h"

#include <algorithm>
#include <charconv>

#include "platform/screen.h"

namespace pc {
namespace {

constexpr uint8_t foreground_bits = 0x07;
constexpr uint8_t background_bits = 0x70;

enum Parameter {
  reset = 0,
  bold = 1,
  blink = 5,
  reverse = 7,
  not_bold = 22,
  not_blink = 25,
  foreground = 30,
  extended_foreground = 38,
  default_foreground = 39,
  background = 40,
  extended_background = 48,
  default_background = 49,
  bright_foreground = 90,
};

/// The PC has blue in the lowest bit, where ANSI has red.
int swap_red_and_blue(int colour) { return (colour & 2) | (colour & 1) << 2 | (colour & 4) >> 2; }

uint8_t with_bits(uint8_t attribute, int mask, int bits) { return (attribute & ~mask) | (bits & mask); }

uint8_t apply(int parameter, uint8_t attribute, uint8_t normal) {
  switch (parameter) {
    case reset: return normal;
    case bold: return attribute | attribute_bright;
    case blink: return attribute | attribute_blink;
    case reverse: return with_bits(attribute, foreground_bits | background_bits, normal << 4 | normal >> 4);
    case not_bold: return attribute & ~attribute_bright;
    case not_blink: return attribute & ~attribute_blink;
    case default_foreground: return with_bits(attribute, foreground_bits, normal);
    case default_background: return with_bits(attribute, background_bits, normal);
    default: break;
  }
  if (parameter % 10 > 7) return attribute;
  const int colour = swap_red_and_blue(parameter % 10);
  switch (parameter - parameter % 10) {
    case foreground: return with_bits(attribute, foreground_bits, colour);
    case background: return with_bits(attribute, background_bits, colour << 4);
    case bright_foreground: return with_bits(attribute, foreground_bits, colour) | attribute_bright;
    default: return attribute;
  }
}

}  // namespace

uint8_t apply_colour_sequence(std::string_view parameters, uint8_t attribute, uint8_t normal) {
  for (size_t start = 0; start <= parameters.size();) {
    const size_t end = std::min(parameters.find(';', start), parameters.size());
    uint16_t parameter = reset;
    std::from_chars(parameters.data() + start, parameters.data() + end, parameter);
    // The numbers that follow these describe a colour that the PC does not have.
    if (parameter == extended_foreground || parameter == extended_background) break;
    attribute = apply(parameter, attribute, normal);
    start = end + 1;
  }
  return attribute;
}

std::string colour_sequence(uint8_t attribute) {
  std::string sequence = "\033[0";
  const auto add = [&](int parameter) { sequence += ";" + std::to_string(parameter); };
  if ((attribute & ~attribute_blink) != attribute_plain) {
    add((attribute & attribute_bright ? bright_foreground : foreground) + swap_red_and_blue(attribute));
    add(background + swap_red_and_blue(attribute >> 4));
  }
  if (attribute & attribute_blink) add(blink);
  return sequence + "m";
}

}  // namespace pc
