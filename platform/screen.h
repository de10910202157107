#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

/// The text screen: cells of a code page 437 character and a colour attribute.
///
/// Rows and columns count from 0. Nothing here waits or switches, and whatever bytes are written, only
/// pictures of them reach the host.
namespace pc {

/// An attribute is a foreground colour (0 to 7), a background colour times 16, and these bits.
constexpr uint8_t attribute_bright = 0x08;
constexpr uint8_t attribute_blink = 0x80;
constexpr uint8_t attribute_plain = 0x07;

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = attribute_plain;

  bool operator==(const Cell&) const = default;
};

struct ScreenSize {
  int rows = 25;
  int columns = 80;
};

constexpr ScreenSize smallest_screen{8, 20};
constexpr ScreenSize largest_screen{100, 160};

ScreenSize screen_size();

/// Clears the screen and gives it that size; false when it is out of range or the terminal is smaller.
bool screen_resize(ScreenSize size);

/// Every cell, row by row, for saving and restoring.
std::span<Cell> screen_cells();

/// Fills one row from that column on, without wrapping. Control characters show as their pictures.
/// Returns the column after the text.
int screen_paint(int row, int column, std::string_view text, uint8_t attribute);

/// A band of whole rows that text flows through: it wraps at the right edge and scrolls at the bottom.
///
/// A window keeps its own cursor and colour, so drawing in one never disturbs another.
class Window {
 public:
  /// On pipes, only what is written in `transcribed` windows is sent out.
  enum class Kind { transcribed, screen_only };

  Window() = default;
  Window(int top, int rows, uint8_t attribute, Kind kind = Kind::transcribed);

  /// Acts on BEL, backspace, tab, CR, LF and colour sequences, and drops other escape sequences.
  void write(std::string_view text);

  /// Shows the character's picture, whatever it is.
  void write_literally(char character);

  void clear();

  /// Gives the window a new height, scrolling as far as it takes to keep the cursor inside.
  void set_rows(int rows);

  /// Puts the screen's cursor where this window's is.
  void show_cursor() const;

  /// Says that the window has come into view. On pipes its unfinished line is sent out again.
  void reintroduce() const;

 private:
  void take(char character);
  bool continue_escape(char character);
  void place(char character);
  void step_back();
  void new_line();
  void scroll();
  std::span<Cell> row_cells(int row) const;

  int top_ = 0;
  int rows_ = 1;
  int row_ = 0;
  int column_ = 0;  ///< one beyond the last column when the next character wraps
  uint8_t normal_attribute_ = attribute_plain;
  uint8_t attribute_ = attribute_plain;
  Kind kind_ = Kind::screen_only;
  std::string escape_;  ///< the escape sequence that has begun
};

}  // namespace pc
