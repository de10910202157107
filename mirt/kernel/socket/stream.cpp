// Characters, lines and formatted text on sockets. `out_flush` asks the console which session is on
// the screen, the one call here to a layer above.

#include <algorithm>

#include "mirt/kernel/console/session.h"
#include "mirt/kernel/core/text.h"
#include "mirt/kernel/lzw/lzw.h"
#include "mirt/kernel/socket/record.h"

namespace mirt {
namespace {

/// The most that one character can add to the output buffer.
constexpr size_t character_margin = 9;

bool is_ascii(const sock_record& socket) { return socket.mode == sock_mode::ascii; }

/// The network and timer processes must not wait for a reader, so what they write is dropped while the
/// socket is over its limit; without that it would pile up without bound.
bool must_drop_text(const sock_record& socket) {
  return current_process && current_process->essential && current_process->no_wait_depth == 0 &&
         sock_is_over_limit(socket);
}

void append_byte(sock_record& socket, uint8_t c) {
  const MutableBytes room = socket.output.room();
  if (room.empty()) return;
  room[0] = c;
  socket.output.commit(1);
}

/// Puts a character in the output buffer, through the coder when the socket compresses. True when the
/// coder made an entry, so that others should have a turn once the character is through.
bool emit(sock_record& socket, uint8_t c) {
  if (!socket.lzw_send) {
    append_byte(socket, c);
    return false;
  }
  const NoWait no_wait;  // the coder holds the states while it works
  return lzw_encode_char(*socket.lzw_send, c, socket.output);
}

int put_char(int s, int c, bool& coded) {
  c &= 0xff;
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  if (must_drop_text(*socket)) return c;
  if (!socket->output) {
    const Weak<sock_record> alive = socket;
    Packet buffer = buf_alloc_wait(output_buffer_size);
    if (!alive) return sock_fail(sock_error::bad_socket);
    if (!socket->output) socket->output = std::move(buffer);
  }
  if (c == '\n' && is_ascii(*socket)) {
    for (const char part : sock_eol(*socket)) coded |= emit(*socket, static_cast<uint8_t>(part));
  } else {
    coded |= emit(*socket, static_cast<uint8_t>(c));
  }
  const bool due =
      c == socket->flush_char || socket->output.length() >= output_buffer_size - character_margin;
  if (due && sock_flush(s) == -1) return -1;
  return c;
}

/// A write to a compressed socket has the coder to itself until it ends, even while it yields or
/// waits for room: the peer must not read two writers' text mixed, as when two conference speakers
/// write to one user.
class CoderTurn {
 public:
  explicit CoderTurn(sock_record& record) : socket_(&record), turn_(&record.lzw_writers) {
    while (socket_ && socket_->lzw_writers > 0 && proc_may_block()) {
      if (const int value = proc_wait_event(turn_)) {
        error_ = value;
        return;
      }
    }
    if (!socket_) {
      error_ = sock_error::bad_socket;
      return;
    }
    ++socket_->lzw_writers;
    held_ = true;
  }
  CoderTurn(const CoderTurn&) = delete;
  CoderTurn& operator=(const CoderTurn&) = delete;
  ~CoderTurn() {
    if (!held_) return;
    // A socket released meanwhile has a new counter; the table's memory stays, so the address holds.
    if (socket_ && socket_->lzw_writers > 0) --socket_->lzw_writers;
    proc_signal_event(turn_);
  }
  int error() const { return error_; }

 private:
  Weak<sock_record> socket_;
  int16_t* turn_;
  int error_ = 0;
  bool held_ = false;
};

int write_text(int s, std::string_view text) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  if (!socket->lzw_send) {
    bool coded = false;
    for (const char c : text) {
      if (put_char(s, static_cast<uint8_t>(c), coded) == -1) return -1;
    }
    return 0;
  }
  const CoderTurn turn(*socket);
  if (turn.error()) return sock_fail(turn.error());
  for (const char c : text) {
    bool coded = false;
    if (put_char(s, static_cast<uint8_t>(c), coded) == -1) return -1;
    // The character is whole in the stream, so another process may use the socket now.
    if (coded) proc_yield();
  }
  return 0;
}

/// The next character that the coder makes of the input so far, or -1. May wait.
int decode_char(sock_record& socket) {
  LzwDecodeNotes notes;
  int c;
  {
    const NoWait no_wait;
    c = lzw_decode_char(*socket.lzw_receive, *socket.lzw_send, socket.input, socket.output, &notes);
  }
  for (int i = 0; i < notes.protocol_errors; ++i) {
    out_printf("LZW protocol error, process %s\n", current_process->name.c_str());
  }
  if (notes.decoded_code) proc_yield();
  return c;
}

}  // namespace

void lzw_init(int s, int max_width, int mode) {
  sock_record* socket = sock_lookup(s);
  if (!socket || socket->lzw_send) return;
  const NoWait no_wait;
  socket->lzw_send = lzw_new_sender(max_width, mode);
  socket->lzw_receive = lzw_new_receiver();
  if (!socket->lzw_send || !socket->lzw_receive) {
    socket->lzw_send = nullptr;
    socket->lzw_receive = nullptr;
  }
}

std::string_view sock_eol(const sock_record& socket) {
  const auto end = std::find(socket.eol.begin(), socket.eol.end(), '\0');
  return {socket.eol.data(), static_cast<size_t>(end - socket.eol.begin())};
}

int sock_put_char(int s, int c) {
  const char one = static_cast<char>(c);
  return write_text(s, {&one, 1}) == -1 ? -1 : c & 0xff;
}

int out_put_char(int c) { return sock_put_char(current_process->output, c); }

int sock_put_string(int s, std::string_view text) { return write_text(s, text); }

int out_put_string(std::string_view text) { return sock_put_string(current_process->output, text); }

int usvprintf(int s, const char* format, va_list arguments) {
  // Callers format what peers send, so the text is written whole, however long.
  const std::string text = vstrprintf(format, arguments);
  return sock_put_string(s, text) == -1 ? -1 : static_cast<int>(text.size());
}

int sock_printf(int s, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int count = usvprintf(s, format, arguments);
  va_end(arguments);
  return count;
}

int out_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int count = usvprintf(current_process->output, format, arguments);
  va_end(arguments);
  return count;
}

int sock_flush(int s) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  if (socket->lzw_send && socket->output) {
    const NoWait no_wait;
    lzw_flush(*socket->lzw_send, socket->output);
  }
  if (socket->output.empty()) return 0;
  Packet pending = std::move(socket->output);
  socket->output = {};
  return sock_send_buffer(s, std::move(pending));
}

// The session on screen is brought up to date too, but no process waits for its reader.
int out_flush() {
  const int result = sock_flush(current_process->output);
  const int screen = current_session_output();
  if (screen != -1 && screen != current_process->output.number()) {
    const NoWait only_queue;
    sock_flush(screen);
  }
  return result;
}

int sock_get_raw_char(int s) {
  for (;;) {
    const Weak<sock_record> socket = sock_require(s);
    if (!socket) return -1;
    if (socket->lzw_receive) {
      const int c = decode_char(*socket);
      if (c != -1) return c;
      if (!socket) return sock_fail(sock_error::bad_socket);
    } else if (!socket->input.empty()) {
      return buf_pull_byte(socket->input);
    }
    Packet chain;
    const int count = sock_recv_buffer(s, &chain);
    if (count == 0) errno = 0;
    if (count <= 0) return -1;
    if (!socket) return sock_fail(sock_error::bad_socket);
    buf_append(socket->input, std::move(chain));
  }
}

int sock_get_char(int s) {
  const int c = sock_get_raw_char(s);
  if (c == -1) return -1;
  const sock_record* socket = sock_lookup(s);
  if (!socket || !is_ascii(*socket)) return c;
  const std::string_view eol = sock_eol(*socket);
  if (eol.empty() || c != static_cast<uint8_t>(eol[0])) return c;
  // The byte after the first end-of-line character is dropped, whatever it is.
  if (eol.size() > 1) sock_get_raw_char(s);
  return '\n';
}

int sock_read_line(int s, std::string* line, size_t size) {
  if (line) line->clear();
  int count = 0;
  while (static_cast<size_t>(count) + 1 < size) {
    const int c = sock_get_char(s);
    if (c == -1) return -1;
    if (line) *line += static_cast<char>(c);
    ++count;
    if (c == '\n') break;
  }
  return count;
}

int wait_for_enter(const char* prompt, bool drop_typeahead) {
  const std::string_view text = prompt ? prompt : "Hit enter to continue";
  const int input = current_process->input;
  if (drop_typeahead && sock_queue_length(input, 0) > 0) sock_recv_buffer(input, nullptr);
  out_put_string(text);
  out_flush();
  const int c = sock_get_char(current_process->input);
  for (size_t i = 0; i < text.size(); ++i) out_put_string("\b \b");
  out_flush();
  return c;
}

int sock_recvfrom(int s, MutableBytes into, int flags, socket_address* from, int* length) {
  if (into.empty()) return 0;
  Packet chain;
  const int count = sock_recv_buffer(s, &chain, flags, from, length);
  return count <= 0 ? count : static_cast<int>(buf_peek(chain, into));
}

int sock_recv(int s, MutableBytes into, int flags) { return sock_recvfrom(s, into, flags, nullptr, nullptr); }

int sock_write_to(int s, Bytes data, int flags, const socket_address* to, int length) {
  return sock_send_buffer(s, buf_from_data(data), flags, to, length);
}

int sock_write(int s, Bytes data, int flags) {
  socket_address peer;
  int length = sizeof peer;
  if (sock_get_peer_name(s, &peer, &length) == -1) return -1;
  return sock_write_to(s, data, flags, &peer, length);
}

int sock_set_eol(int s, const char* eol) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  socket->eol = {};
  if (eol) std::copy_n(eol, std::min<size_t>(std::char_traits<char>::length(eol), 3), socket->eol.begin());
  return 0;
}

int sock_set_mode(int s, int mode) {
  if (!sock_require(s)) return -1;
  sock_flush(s);
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  const int before = socket->mode;
  if (mode == sock_mode::binary || mode == sock_mode::ascii) socket->mode = static_cast<uint16_t>(mode);
  return before;
}

int sock_set_flush_char(int s, int c) {
  sock_record* socket = sock_require(s);
  return socket ? std::exchange(socket->flush_char, c) : -1;
}

}  // namespace mirt
