#include "zorv/services/common/dotted_text.h"

#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/socket/stream.h"

namespace zorv {

std::optional<TextPiece> DottedTextReader::next() {
  if (complete_) return std::nullopt;
  TextPiece piece{{}, at_line_start_};
  const Alarm alarm(seconds_to_ms(seconds_));
  if (sock_read_line(socket_, piece.text, piece_size) <= 0) return std::nullopt;
  at_line_start_ = piece.ends_line();

  complete_ = piece.starts_line && piece.text == ".\n";
  if (complete_) return std::nullopt;
  if (piece.starts_line && piece.text.starts_with("..")) piece.text.erase(0, 1);
  return piece;
}

bool DottedTextWriter::write(std::string_view piece) {
  if (piece.empty()) return true;
  if (at_line_start_ && piece.front() == '.' && sock_put_char(socket_, '.') == -1) return false;
  at_line_start_ = piece.back() == '\n';
  return sock_put_string(socket_, piece) != -1;
}

bool DottedTextWriter::finish() { return sock_put_string(socket_, at_line_start_ ? ".\n" : "\n.\n") != -1; }

}  // namespace zorv
