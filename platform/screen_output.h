#pragma once

#include <string>
#include <vector>

#include "platform/screen.h"

/// Inside the platform only: the screen as bytes for the host, in the two forms that the console has.
namespace pc {

struct Position {
  int row = 0;
  int column = 0;

  bool operator==(const Position&) const = default;
};

std::span<const Cell> screen_view();
Position screen_cursor();

/// What has happened on the screen since a painter last looked.
struct ScreenNews {
  bool changed = false;
  bool bell = false;
};
ScreenNews& screen_news();

/// Gives the screen the terminal's size, as far as it can have it, and makes that the largest.
void screen_limit(ScreenSize size);

/// Keeps a terminal like the screen, with as few ANSI sequences as it takes.
class Painter {
 public:
  /// Forgets what the terminal shows. Cells beyond its size are not drawn.
  void start_over(ScreenSize terminal);

  bool is_behind() const;

  /// What must be sent to bring the terminal up to date; empty when it is.
  std::string update();

 private:
  void draw(std::string& out, Position at, Cell cell);

  ScreenSize terminal_;
  std::vector<Cell> shown_;
  Position cursor_;
  uint8_t attribute_ = attribute_plain;
};

/// Turns what is written on the screen into plain lines that can be followed as they grow.
///
/// What has gone out cannot be erased, so a line that is written over is begun again on a new one.
class Transcript {
 public:
  void put(char character);
  void backspace();
  void carriage_return() { column_ = 0; }
  void new_line();

  /// Ends the line, unless it is empty.
  void break_line();

  /// The UTF-8 text since the last call.
  std::string take();

 private:
  std::string out_;
  std::string line_;
  size_t column_ = 0;
  bool overwritten_ = false;
};

/// From here on, transcribed windows also write there.
void screen_transcribe(Transcript* transcript);

}  // namespace pc
