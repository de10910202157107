#include "zorv/kernel/socket/stream.h"

#include <algorithm>

#include "zorv/kernel/socket/lzw_stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr size_t output_buffer_size = 512;

/// The most that one character can add to the buffer: an end of line, compressed.
constexpr size_t character_margin = 9;
constexpr size_t longest_eol = 3;

bool is_ascii(const sock_record& socket) { return socket.settings.mode == SocketMode::ascii; }

/// Without the wait that holds other writers back, a daemon's text would pile up without bound.
bool must_drop_text(const sock_record& socket) {
  return current_process->essential && current_process->no_wait_depth == 0 &&
         sock_is_over_limit(socket.number);
}

void append_byte(sock_record& socket, char c) {
  if (socket.lzw) {
    lzw_encode_char(socket, c);
  } else {
    socket.obuf += c;
  }
}

/// This and the next return false when a flush has failed. The socket is still there when they succeed.
bool write_char(sock_record& socket, char c) {
  if (c == '\n' && is_ascii(socket)) {
    for (const char part : socket.settings.eol) append_byte(socket, part);
  } else {
    append_byte(socket, c);
  }
  const bool due = static_cast<uint8_t>(c) == socket.settings.flush_char ||
                   socket.obuf.size() >= output_buffer_size - character_margin;
  return !due || sock_push_output(socket) != -1;
}

/// Moves text into the buffer, up to `limit` or through one end of line, and returns how much it took.
size_t append_run(sock_record& socket, std::string_view text, size_t limit) {
  std::string_view run = text.substr(0, limit - std::min(limit, socket.obuf.size()));
  if (is_ascii(socket)) run = run.substr(0, run.find('\n'));
  socket.obuf += run;
  if (!is_ascii(socket) || !text.substr(run.size()).starts_with('\n') || socket.obuf.size() > limit) {
    return run.size();
  }
  socket.obuf += socket.settings.eol;
  return run.size() + 1;
}

bool write_text(sock_record& socket, std::string_view text) {
  if (socket.lzw) return std::all_of(text.begin(), text.end(), [&](char c) { return write_char(socket, c); });

  for (std::string_view rest = text; !rest.empty();) {
    const size_t limit = output_buffer_size - (is_ascii(socket) ? socket.settings.eol.size() : 0);
    rest.remove_prefix(append_run(socket, rest, limit));
    if (socket.obuf.size() >= limit && sock_push_output(socket) == -1) return false;
  }
  const int flush_char = socket.settings.flush_char;
  const bool due = flush_char != no_flush_char && text.find(static_cast<char>(flush_char)) != text.npos;
  return !due || sock_push_output(socket) != -1;
}

sock_record* watcher_output(const sock_record& socket) {
  return socket.look ? sock_lookup(socket.look->output) : nullptr;
}

/// The copy bypasses the public calls, so that watchers who watch each other do not echo for ever.
/// A writer that cannot be held back leaves out a watcher who is behind.
void copy_to_watcher(const sock_record& socket, std::string_view text) {
  sock_record* output = watcher_output(socket);
  if (output && (proc_may_block() || !sock_is_over_limit(output->number))) write_text(*output, text);
}

void flush_watcher(int s) {
  const sock_record* socket = sock_lookup(s);
  if (sock_record* output = socket ? watcher_output(*socket) : nullptr) sock_push_output(*output);
}

/// False at the end of input. May wait.
bool refill_input(int s) {
  Packet packet;
  const int length = sock_recv_buffer(s, packet);
  if (length == 0) errno = 0;
  sock_record* socket = length > 0 ? sock_require(s) : nullptr;
  if (socket) buf_append(socket->ibuf, std::move(packet));
  return socket != nullptr;
}

/// After a failed read: whether it was cut short by an alert, and not by the end of the input.
bool was_alerted() {
  return errno != 0 && errno != sock_error::not_connected && errno != sock_error::bad_socket;
}

}  // namespace

int sock_put_char(int s, char c) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  if (!must_drop_text(*socket)) {
    if (!write_char(*socket, c)) return -1;
    if (socket->look) copy_to_watcher(*socket, {&c, 1});
  }
  return static_cast<uint8_t>(c);
}

int sock_put_string(int s, std::string_view text) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  if (must_drop_text(*socket)) return 0;
  if (!write_text(*socket, text)) return -1;
  copy_to_watcher(*socket, text);
  return 0;
}

int usvprintf(int s, const char* format, va_list arguments) {
  const std::string text = vstrprintf(format, arguments);
  return sock_put_string(s, text) == -1 ? -1 : static_cast<int>(text.size());
}

int sock_printf(int s, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = usvprintf(s, format, arguments);
  va_end(arguments);
  return length;
}

int sock_flush(int s) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  if (sock_has_pending_output(*socket)) return sock_push_output(*socket);
  flush_watcher(s);
  return 0;
}

int out_put_char(char c) { return sock_put_char(current_process->output, c); }

int out_put_string(std::string_view text) { return sock_put_string(current_process->output, text); }

int out_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = usvprintf(current_process->output, format, arguments);
  va_end(arguments);
  return length;
}

int out_flush() { return sock_flush(current_process->output); }

int sock_get_raw_char(int s) {
  do {
    sock_record* socket = sock_require(s);
    if (!socket) return -1;
    const int c = socket->lzw ? lzw_decode_char(*socket) : buf_pull_byte(socket->ibuf);
    if (c != -1) return c;
  } while (refill_input(s));
  return -1;
}

int sock_get_char(int s) {
  const int raw = sock_get_raw_char(s);
  if (raw == -1) return -1;
  const char c = static_cast<char>(raw);
  const sock_record* socket = sock_lookup(s);
  if (!is_ascii(*socket) || !socket->settings.eol.starts_with(c)) {
    if (socket->look) copy_to_watcher(*socket, {&c, 1});
    return raw;
  }

  // The second byte is not compared, so telnet's CR NUL ends a line as CR LF does. An alert that comes
  // between the two is not swallowed; the LF then ends the line alone.
  if (socket->settings.eol.size() > 1 && sock_get_raw_char(s) == -1 && was_alerted()) return -1;
  if (socket = sock_lookup(s); socket && socket->look) {
    copy_to_watcher(*socket, "\n");
    flush_watcher(s);
  }
  return '\n';
}

int sock_read_line(int s, std::string& line, size_t limit) {
  line.clear();
  while (line.size() < limit && !line.ends_with('\n')) {
    const int c = sock_get_char(s);
    if (c == -1) return -1;
    line += static_cast<char>(c);
  }
  return static_cast<int>(line.size());
}

int wait_for_enter(std::string_view prompt, bool discard) {
  if (discard && sock_queue_length(current_process->input, Queue::input) > 0) {
    Packet typed_ahead;
    sock_recv_buffer(current_process->input, typed_ahead);
  }
  out_put_string(prompt);
  out_flush();
  const int c = sock_get_char(current_process->input);
  const std::string back(prompt.size(), '\b');
  out_put_string(back + std::string(prompt.size(), ' ') + back);
  out_flush();
  return c;
}

int sock_set_eol(int s, std::string_view eol) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  socket->settings.eol = eol.substr(0, longest_eol);
  return 0;
}

SocketMode sock_set_mode(int s, SocketMode mode) {
  sock_flush(s);
  sock_record* socket = sock_require(s);
  return socket ? std::exchange(socket->settings.mode, mode) : SocketMode::binary;
}

SocketMode sock_mode(int s) {
  const sock_record* socket = sock_require(s);
  return socket ? socket->settings.mode : SocketMode::binary;
}

int sock_set_flush_char(int s, int c) {
  sock_record* socket = sock_require(s);
  return socket ? std::exchange(socket->settings.flush_char, c) : -1;
}

bool sock_set_noblock(int s, bool noblock) {
  sock_record* socket = sock_require(s);
  return socket && std::exchange(socket->settings.noblock, noblock);
}

}  // namespace zorv
