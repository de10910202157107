#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// What the trace's dumpers write: lines of text, each piece in the colour that was set before it.
namespace mirt {

/// Screen colours of the lines: each piece of text keeps the colour that was set before it.
namespace trace_colour {
constexpr int unchanged = -1;
constexpr int light_blue = 9;
constexpr int light_green = 10;
constexpr int light_cyan = 11;
constexpr int light_magenta = 13;
constexpr int yellow = 14;
}  // namespace trace_colour

/// The longest text that one print of the trace writes: the rest is cut.
constexpr size_t trace_text_limit = 255;

/// What a dump writes. mirt4's dumpers set no colours.
struct TraceOut {
  struct Piece {
    int colour;
    std::string text;
  };
  std::vector<Piece> pieces;

  void colour(int value);
  void print(std::string text);
  /// The text alone.
  std::string text() const;
};

}  // namespace mirt
