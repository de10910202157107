/*
 * Keeps the screen's cells, cursor and pending news, and lets windows write text into bands of
 * those cells. `Window::write` sends each character either to the escape sequence in progress or
 * to `take`, which moves the window's cursor or places a cell. Windows hold only positions and
 * colours; the cells are shared, and changes are noted in `news` for whoever draws the screen.
 * Transcribed windows also pass their text to the transcript, if one is set.
 */
#include "platform/screen.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/colour.h"
#include "platform/screen_output.h"

namespace pc {
namespace {

constexpr char escape = '\033';
constexpr int tab_width = 8;
constexpr size_t longest_escape = 64;

ScreenSize size;
ScreenSize limit = largest_screen;
std::vector<Cell> cells(static_cast<size_t>(size.rows) * size.columns);
Position cursor;
ScreenNews news;
Transcript* transcript = nullptr;

Transcript* transcript_for(Window::Kind kind) {
  return kind == Window::Kind::transcribed ? transcript : nullptr;
}

}  // namespace

ScreenSize screen_size() { return size; }

void screen_limit(ScreenSize terminal) {
  limit = {std::clamp(terminal.rows, smallest_screen.rows, largest_screen.rows),
           std::clamp(terminal.columns, smallest_screen.columns, largest_screen.columns)};
  // The limit lies within the range that `screen_resize` checks, so this succeeds.
  screen_resize(limit);
}

bool screen_resize(ScreenSize wanted) {
  if (wanted.rows < smallest_screen.rows || wanted.rows > limit.rows) return false;
  if (wanted.columns < smallest_screen.columns || wanted.columns > limit.columns) return false;
  size = wanted;
  // This may move the cells, so spans handed out earlier must not be used after a resize.
  cells.assign(static_cast<size_t>(size.rows) * size.columns, Cell{});
  news.changed = true;
  return true;
}

std::span<Cell> screen_cells() {
  // Writes through the span cannot be seen here, so handing it out counts as a change.
  news.changed = true;
  return cells;
}

int screen_paint(int row, int column, std::string_view text, uint8_t attribute) {
  for (const char character : text) {
    if (column >= size.columns) break;
    const Cell cell{static_cast<uint8_t>(character), attribute};
    // Goes to `cells` directly, so that repainting the same text reports no change.
    news.changed |= std::exchange(cells[row * size.columns + column++], cell) != cell;
  }
  return column;
}

std::span<const Cell> screen_view() { return cells; }
Position screen_cursor() { return cursor; }
ScreenNews& screen_news() { return news; }
void screen_transcribe(Transcript* to) { transcript = to; }

Window::Window(int top, int rows, uint8_t attribute, Kind kind)
    : top_(top), rows_(rows), normal_attribute_(attribute), attribute_(attribute), kind_(kind) {}

void Window::write(std::string_view text) {
  for (const char character : text) {
    // A character that breaks off a sequence is then taken as text, so a new ESC in the middle
    // starts afresh.
    if (escape_.empty() || !continue_escape(character)) take(character);
  }
}

void Window::take(char character) {
  Transcript* const copy = transcript_for(kind_);
  switch (character) {
    case '\0': break;
    case '\a': news.bell = true; break;
    case escape: escape_ = character; break;
    case '\b':
      step_back();
      if (copy) copy->backspace();
      break;
    // Places at least one space: from column 8 it goes on to 16. It stops at the right edge
    // instead of wrapping, and the transcript gets the tab itself.
    case '\t': do { place(' ');
      } while (column_ % tab_width != 0 && column_ < size.columns);
      if (copy) copy->put(character);
      break;
    case '\r':
      column_ = 0;
      if (copy) copy->carriage_return();
      break;
    case '\n':
      new_line();
      if (copy) copy->new_line();
      break;
    default: write_literally(character);
  }
}

/// False when the character is no part of the sequence, which is then abandoned.
bool Window::continue_escape(char character) {
  if (character < ' ' || character > '~' || escape_.size() >= longest_escape) {
    escape_.clear();
    return false;
  }
  escape_ += character;
  const bool is_control_sequence = escape_[1] == '[';
  // The size test keeps the '[' itself, which is above '@', from ending the sequence. In others,
  // characters below '0' are intermediate: ESC ( B ends at the B.
  const bool ends = is_control_sequence ? escape_.size() > 2 && character >= '@' : character >= '0';
  if (!ends) return true;

  // ESC [1;31m has 7 characters and yields the 4 of "1;31". For a sequence of two, the subtraction
  // wraps round and the view is empty. The view points into `escape_`, which may be cleared only
  // after its use.
  const std::string_view parameters = std::string_view(escape_).substr(2, escape_.size() - 3);
  if (is_control_sequence && character == 'm' &&
      parameters.find_first_not_of("0123456789;") == parameters.npos) {
    attribute_ = apply_colour_sequence(parameters, attribute_, normal_attribute_);
  }
  escape_.clear();
  return true;
}

void Window::place(char character) {
  // The wrap waits for the next character, so a line that just fills the bottom row does not
  // scroll yet. The transcript hears nothing of it.
  if (column_ >= size.columns) new_line();
  row_cells(row_)[column_++] = {static_cast<uint8_t>(character), attribute_};
}

void Window::write_literally(char character) {
  place(character);
  if (Transcript* const copy = transcript_for(kind_)) copy->put(character);
}

/// Goes back over a wrap too, so that a long line can be edited.
void Window::step_back() {
  if (column_ > 0) {
    --column_;
  } else if (row_ > 0) {
    --row_;
    column_ = size.columns - 1;
  }
}

void Window::new_line() {
  column_ = 0;
  if (row_ + 1 < rows_) {
    ++row_;
  } else {
    scroll();
  }
  // The row entered is wiped, also when it was not scrolled in.
  std::ranges::fill(row_cells(row_), Cell{' ', normal_attribute_});
}

// Moves the band up by one row. The bottom row keeps its old cells, which the caller has to clear
// or give up.
void Window::scroll() {
  const auto band = screen_cells().subspan(top_ * size.columns, rows_ * size.columns);
  std::copy(band.begin() + size.columns, band.end(), band.begin());
}

void Window::clear() {
  for (int row = 0; row < rows_; ++row) std::ranges::fill(row_cells(row), Cell{' ', normal_attribute_});
  row_ = column_ = 0;
}

void Window::set_rows(int rows) {
  // `rows_` still has the old height here, so the whole old band moves. Shrinking to 5 rows with
  // the cursor in row 9 scrolls five times and leaves it in row 4.
  for (; row_ >= rows; --row_) scroll();
  for (int row = rows_; row < rows; ++row) std::ranges::fill(row_cells(row), Cell{' ', normal_attribute_});
  rows_ = rows;
}

void Window::show_cursor() const {
  // While a wrap is pending, `column_` is one past the edge, so the cursor shows on the last
  // column.
  const Position at{top_ + row_, std::min(column_, size.columns - 1)};
  news.changed |= std::exchange(cursor, at) != at;
}

void Window::reintroduce() const {
  Transcript* const copy = transcript_for(kind_);
  if (!copy) return;
  copy->break_line();
  for (const Cell cell : row_cells(row_).first(column_)) copy->put(static_cast<char>(cell.character));
}

std::span<Cell> Window::row_cells(int row) const {
  // Goes through `screen_cells`, so even reading a row marks the screen as changed.
  return screen_cells().subspan((top_ + row) * size.columns, size.columns);
}

}  // namespace pc
