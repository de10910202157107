// Characters, lines and formatted text on sockets. `out_flush` asks the console which session is on
// the screen, the one call here to a layer above.

#include <algorithm>

#include "mirt/kernel/console/session.h"
#include "mirt/kernel/socket/lzw_codec.h"
#include "mirt/kernel/socket/record.h"
#include "mirt/kernel/text/text.h"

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

/// Puts the character into the output buffer, through the compressor when there is one. True when the
/// compressor did enough work that the writer should let others run once its write is through.
bool emit(sock_record& socket, uint8_t c) {
  if (socket.lzw_send) return lzw_encode_char(*socket.lzw_send, c, socket.output);
  append_byte(socket, c);
  return false;
}

bool has_pending_output(const sock_record& socket) {
  const lzw_state* sender = socket.lzw_send.get();
  // The bits of a flush code that open the next packet go with the next code, not on their own.
  return !socket.output.empty() || (sender && sender->current != -1);
}

/// One write to a compressed socket passes the coder whole before another process's write begins, and
/// the writer yields only at its end. The network and timer processes cannot wait for the lock; they
/// write between whole characters, which the coder allows.
class CompressedWrite {
 public:
  explicit CompressedWrite(int s) : socket_(sock_lookup(s)) {
    if (!socket_ || !socket_->lzw_send || !proc_may_block()) return;
    resource_lock(socket_->write_lock, true);
    locked_ = socket_ != nullptr;
  }
  CompressedWrite(const CompressedWrite&) = delete;
  CompressedWrite& operator=(const CompressedWrite&) = delete;
  ~CompressedWrite() {
    if (locked_ && socket_) resource_unlock(socket_->write_lock);
  }

  /// Lets the others run when the coder asked for it.
  void finish() {
    if (locked_ && socket_) resource_unlock(socket_->write_lock);
    locked_ = false;
    if (yield_due) proc_yield();
  }

  bool yield_due = false;

 private:
  const Weak<sock_record> socket_;
  bool locked_ = false;
};

int put_char(int s, int c, CompressedWrite& write) {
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
    for (const char part : sock_eol(*socket)) write.yield_due |= emit(*socket, static_cast<uint8_t>(part));
  } else {
    write.yield_due |= emit(*socket, static_cast<uint8_t>(c));
  }
  const bool due =
      c == socket->flush_char || socket->output.length() >= output_buffer_size - character_margin;
  if (due && sock_flush(s) == -1) return -1;
  return c;
}

}  // namespace

std::string_view sock_eol(const sock_record& socket) {
  const auto end = std::find(socket.eol.begin(), socket.eol.end(), '\0');
  return {socket.eol.data(), static_cast<size_t>(end - socket.eol.begin())};
}

int sock_put_char(int s, int c) {
  CompressedWrite write(s);
  const int result = put_char(s, c, write);
  write.finish();
  return result;
}

int out_put_char(int c) { return sock_put_char(current_process->output, c); }

int sock_put_string(int s, std::string_view text) {
  CompressedWrite write(s);
  int result = 0;
  for (const char c : text) {
    if (put_char(s, static_cast<uint8_t>(c), write) == -1) {
      result = -1;
      break;
    }
  }
  write.finish();
  return result;
}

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

void sock_refuse(int s, std::string_view reply) {
  {
    const NoWait keep_running;
    if (!reply.empty()) sock_put_string(s, reply);
    sock_flush(s);
  }
  sock_shutdown(s, 1);
  sock_close(s);
}

int sock_flush(int s) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  if (!has_pending_output(*socket)) return 0;
  if (socket->lzw_send) lzw_flush(*socket->lzw_send, socket->output);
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
    if (socket->lzw_receive && socket->lzw_send) {
      LzwDecodeNotes notes;
      const int c =
          lzw_decode_char(*socket->lzw_receive, *socket->lzw_send, socket->input, socket->output, &notes);
      for (int i = 0; i < notes.protocol_errors; ++i)
        out_printf("LZW protocol error, process %s\n", current_process->name.c_str());
      if (notes.decoded_code) proc_yield();
      if (c != -1) return c;
      if (!socket) return sock_fail(sock_error::bad_socket);
    } else if (!socket->input.empty()) {
      return buf_pull_byte(socket->input);
    }
    // What the decompressor left unread must not come back as the next chain.
    Packet leftover = std::move(socket->input);
    socket->input = {};
    Packet chain;
    const int count = sock_recv_buffer(s, &chain);
    if (count == 0) sock_errno = 0;
    if (!socket) return sock_fail(sock_error::bad_socket);
    buf_append(leftover, std::move(chain));
    socket->input = std::move(leftover);
    if (count <= 0) return -1;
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

std::optional<std::string> sock_read_line_cut(int s, size_t size) {
  std::string line;
  if (sock_read_line(s, &line, size) == -1) return std::nullopt;
  if (!line.ends_with('\n')) {
    std::string rest;
    while (sock_read_line(s, &rest, size) != -1 && !rest.ends_with('\n')) rest.clear();
  }
  return line;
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

bool sock_set_noblock(int s, bool noblock) {
  sock_record* socket = sock_require(s);
  return socket && std::exchange(socket->noblock, noblock);
}

}  // namespace mirt
