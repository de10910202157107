/*
 * Reads a message piece by piece and tells for each piece which section it belongs to.
 * `MessageReader` finds the start and the end, and `LineClassifier` carries the section, the
 * header type and the line start from one piece to the next. So the pieces must be classified in
 * file order, none left out.
 */
#include "zorv/services/store/message_reader.h"

#include <utility>

#include "zorv/kernel/core/process.h"

namespace zorv {

MessageLine LineClassifier::classify(std::string piece) {
  MessageLine line{.text = std::move(piece), .starts_line = at_line_start_, .section = section_};
  at_line_start_ = line.ends_line();

  if (section_ == Section::separator) {
    // A separator longer than one piece stays a separator until its line ends.
    if (at_line_start_) section_ = Section::header;
  } else if (section_ == Section::header && line.starts_line && is_empty_line(line.text)) {
    line.section = Section::end_of_header;
    section_ = Section::body;
  } else if (section_ == Section::header) {
    // Later pieces of a long line keep the type of its start.
    if (line.starts_line) type_ = header_type(line.text, type_);
    line.type = type_;
  }
  return line;
}

MessageReader::MessageReader(pc::File& message)
    : file_(message), classifier_(Section::header), found_(message.seek(0)), finished_(!found_) {}

MessageReader::MessageReader(pc::File& text, uint32_t offset, uint32_t size)
    : file_(text), classifier_(Section::separator), start_(offset), end_(start_ + size) {
  // The separator counts only at the start of a line.
  const bool at_line_start = offset == 0 ? text.seek(0) : text.seek(offset - 1) && text.get() == '\n';
  // Goes back to the offset, so that next() delivers the separator as its first line.
  found_ =
      at_line_start && is_separator(text.read_line(MessageLine::longest).value_or("")) && text.seek(offset);
  finished_ = !found_;
}

std::optional<MessageLine> MessageReader::next() {
  if (finished_) return std::nullopt;
  proc_yield();

  const int64_t at = file_.tell();
  std::optional<std::string> piece;
  if (!end_ || at < *end_) piece = file_.read_line(MessageLine::longest);
  // A separator before the expected end means that the size doesn't match the text; the message
  // then ends there, incomplete.
  const bool next_message =
      end_ && piece && at > start_ && classifier_.at_line_start() && is_separator(*piece);
  if (piece && !next_message) return classifier_.classify(std::move(*piece));

  finished_ = true;
  complete_ = !next_message && !file_.failed() && (!end_ || file_.tell() == *end_);
  return std::nullopt;
}

}  // namespace zorv
