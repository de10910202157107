#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drive.h"
#include "zorv/services/store/header.h"

namespace zorv {

/// Whether a line would begin a message in an area's text.
constexpr bool is_separator(std::string_view line) { return line.starts_with("From "); }

/// Whether a line is nothing but its line end.
constexpr bool is_empty_line(std::string_view line) {
  return line.ends_with('\n') && line.find_first_not_of("\r\n") == line.npos;
}

/// The line up to its first blank, tab or line end.
constexpr std::string_view cut_at_blank(std::string_view line) {
  return line.substr(0, line.find_first_of(" \t\r\n"));
}

enum class Section {
  separator,  ///< the "From " line of a stored message
  header,
  end_of_header,  ///< the empty line
  body,
};

/// A line of a message. One of more than `longest` characters comes in several pieces.
struct MessageLine {
  static constexpr size_t longest = 8192;

  std::string text;         ///< with its "\n", if the line ends here
  bool starts_line = true;  ///< only then can it be a separator, an empty line or need a dot doubled
  Section section = Section::body;
  HeaderType type = HeaderType::none;  ///< in the header; continuation lines and later pieces have it too

  bool ends_line() const { return text.ends_with('\n'); }
};

/// Tells, piece after piece, where in a message each belongs.
class LineClassifier {
 public:
  /// `Section::separator` for a stored message, `Section::header` for one that is on its way.
  explicit LineClassifier(Section first) : section_(first) {}

  MessageLine classify(std::string piece);
  bool at_line_start() const { return at_line_start_; }

 private:
  Section section_;
  HeaderType type_ = HeaderType::none;
  bool at_line_start_ = true;
};

/// Reads one message line by line. The file must outlive the reader, and nobody else may move in it
/// meanwhile. To read again, make another reader.
///
///     pc::File text = open_area_text(area);
///     MessageReader reader(text, record.offset, record.size);
///     while (const auto line = reader.next()) ...
class MessageReader {
 public:
  /// A whole file that holds one message and no separator: a queue job's, or a temporary one.
  explicit MessageReader(pc::File& message);

  /// A message in an area's text, from its separator through its closing empty line.
  MessageReader(pc::File& text, uint32_t offset, uint32_t size);

  /// False when the file cannot be read there, or no stored message begins at the offset.
  explicit operator bool() const { return found_; }

  /// Nothing at the end, on failure, and at the next message's separator. Yields first, so it may wait.
  std::optional<MessageLine> next();

  /// Once `next` has given nothing: whether that was the message's true end.
  bool complete() const { return complete_; }

 private:
  pc::File& file_;
  LineClassifier classifier_;
  int64_t start_ = 0;
  std::optional<int64_t> end_;
  bool found_ = false;
  bool finished_ = false;
  bool complete_ = false;
};

}  // namespace zorv
