#pragma once

#include <string>
#include <string_view>

/// Inside the platform only: how the host's input becomes keys.
namespace pc {

/// Decodes UTF-8 and the key sequences of xterm, the Linux console and tmux into DOS key bytes.
class KeyDecoder {
 public:
  /// On pipes a line's end, LF or CR LF, is the Enter key.
  explicit KeyDecoder(bool lines = false) : lines_(lines) {}

  std::string decode(std::string_view input);

  /// Whether a sequence has begun. When no more of it comes, `give_up` has its bytes as plain keys.
  bool in_sequence() const { return !pending_.empty(); }
  std::string give_up();

 private:
  void take(char byte, std::string& keys);
  void begin(char byte, std::string& keys);

  std::string pending_;
  bool lines_;
  bool after_return_ = false;
};

/// Adds the device that reads standard input.
void keyboard_open(bool lines);

/// While it is lent, standard input is left to another program.
void keyboard_set_lent(bool lent);

}  // namespace pc
