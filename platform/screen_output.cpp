/*
 * Turns the screen into bytes for the host in two independent ways. Painter compares the cells
 * with its own copy of what the terminal shows and sends the ones that differ, with a cursor move
 * or colour only where its record says the terminal needs one. That record holds only if the
 * strings from update() reach the terminal complete and in order. Transcript takes single
 * characters and gathers plain text until take() hands it over.
 */
#include "platform/screen_output.h"

#include <algorithm>
#include <utility>

#include "platform/code_page.h"
#include "platform/colour.h"

namespace pc {
namespace {

/// Of an endless line, only the end can be written over.
constexpr size_t longest_remembered_line = 4096;

// ANSI counts from 1, so row 0, column 0 becomes ESC[1;1H.
std::string move_to(Position at) {
  return "\033[" + std::to_string(at.row + 1) + ";" + std::to_string(at.column + 1) + "H";
}

void append_text(std::string& out, char character) {
  if (character == '\t') {
    out += character;
  } else {
    append_picture(out, static_cast<uint8_t>(character));
  }
}

}  // namespace

void Painter::start_over(ScreenSize terminal) {
  terminal_ = terminal;
  shown_.clear();
}

bool Painter::is_behind() const { return screen_news().changed || screen_news().bell || shown_.empty(); }

std::string Painter::update() {
  const ScreenNews news = std::exchange(screen_news(), {});
  const auto cells = screen_view();
  const auto [rows, columns] = screen_size();
  std::string out;
  // start_over() empties the copy, which leads here. Colour, cursor and copy are reset together
  // with the terminal, so cells equal to Cell{} are not sent.
  if (shown_.size() != cells.size()) {
    shown_.assign(cells.size(), Cell{});
    attribute_ = attribute_plain;
    cursor_ = {};
    out = "\033[0m\033[H\033[2J";
  }
  for (int row = 0; row < std::min(rows, terminal_.rows); ++row) {
    for (int column = 0; column < std::min(columns, terminal_.columns); ++column) {
      const size_t index = row * columns + column;
      if (shown_[index] == cells[index]) continue;
      shown_[index] = cells[index];
      draw(out, {row, column}, cells[index]);
    }
  }
  const bool drew = !out.empty();
  if (cursor_ != screen_cursor()) {
    cursor_ = screen_cursor();
    out += move_to(cursor_);
  }
  if (news.bell) out += '\a';
  return drew ? "\033[?25l" + out + "\033[?25h" : out;
}

void Painter::draw(std::string& out, Position at, Cell cell) {
  // Neighbours in a row need no move. After the last column the record is one past the edge, so
  // the next row starts with a move.
  if (cursor_ != at) out += move_to(at);
  if (attribute_ != cell.attribute) out += colour_sequence(cell.attribute);
  append_picture(out, cell.character);
  cursor_ = {at.row, at.column + 1};
  attribute_ = cell.attribute;
}

void Transcript::put(char character) {
  const auto byte = static_cast<uint8_t>(character);
  if ((byte < ' ' && byte != '\t') || byte == 0x7f) return;

  // Stepping over old text sends nothing. After "abc" and a carriage return, "ab" is silent; an
  // "X" then sends a line break and "abX".
  if (column_ < line_.size() && (character == ' ' || (character == line_[column_] && !overwritten_))) {
    overwritten_ |= std::exchange(line_[column_++], character) != character;
    return;
  }
  if (overwritten_ || column_ < line_.size()) {
    line_.resize(column_);
    overwritten_ = false;
    out_ += '\n';
    for (const char kept : line_) append_text(out_, kept);
  }
  if (line_.size() >= longest_remembered_line) line_.clear();
  line_ += character;
  column_ = line_.size();
  append_text(out_, character);
}

void Transcript::backspace() {
  if (column_ > 0) --column_;
}

void Transcript::new_line() {
  out_ += '\n';
  line_.clear();
  column_ = 0;
  overwritten_ = false;
}

void Transcript::break_line() {
  if (!line_.empty()) new_line();
}

std::string Transcript::take() { return std::exchange(out_, {}); }

}  // namespace pc
