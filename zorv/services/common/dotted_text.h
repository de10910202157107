#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Text as SMTP, POP3 and NNTP carry it: a line of one dot ends it, so a dot that begins a line is doubled.
/// Lines of any length pass, in pieces.
namespace zorv {

struct TextPiece {
  std::string text;  ///< with the "\n", if the line ends here
  bool starts_line = false;

  bool ends_line() const { return text.ends_with('\n'); }
  bool is_empty_line() const { return starts_line && text == "\n"; }
};

class DottedTextReader {
 public:
  static constexpr size_t piece_size = 255;

  /// The peer has `seconds` for each piece; 0 is no limit.
  explicit DottedTextReader(int socket, uint32_t seconds = 0) : socket_(socket), seconds_(seconds) {}

  /// No value at the end mark, or when the connection fails. Only a doubled dot is undone: ".x" stays as it
  /// is. May wait.
  std::optional<TextPiece> next();

  /// Whether the end mark has come.
  bool complete() const { return complete_; }

 private:
  int socket_;
  uint32_t seconds_;
  bool at_line_start_ = true;
  bool complete_ = false;
};

/// Its calls may wait, and return false when the connection has failed.
class DottedTextWriter {
 public:
  explicit DottedTextWriter(int socket) : socket_(socket) {}

  /// A line, or a piece of one.
  bool write(std::string_view piece);

  /// Sends the end mark, on a line of its own.
  bool finish();

 private:
  int socket_;
  bool at_line_start_ = true;
};

}  // namespace zorv
