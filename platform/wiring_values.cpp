/*
 * Splits and parses the text of wiring variables, and leaves reporting errors to the caller.
 */
#include <charconv>
#include <iterator>
#include <sstream>

#include "platform/wiring.h"

namespace pc {

std::vector<std::string> wiring_words(const std::string& value) {
  std::istringstream stream(value);
  return {std::istream_iterator<std::string>(stream), {}};
}

std::optional<unsigned> wiring_number(const std::string& text, int base, unsigned largest) {
  unsigned number = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number, base);
  // Trailing text is refused: in base 16, "3F8x" stops at the x, and "0x3F8" after its 0.
  if (error != std::errc{} || stop != end || number > largest) return std::nullopt;
  return number;
}

}  // namespace pc
