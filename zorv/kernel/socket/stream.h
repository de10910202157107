#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "zorv/kernel/socket/socket.h"

/// Characters, lines and formatted text on sockets. Output gathers in a buffer until that is full, the
/// flush character is written or a flush is asked for. Every call that reads, writes or flushes may wait,
/// and returns -1 on failure. The `out_` calls write to the running process's output socket.
///
/// The network and timer processes must not wait, so their text is dropped while the socket is over its
/// limit. A flush, and whatever is written under a `NoWait`, is always queued.
namespace zorv {

/// In ASCII mode "\n" stands for the socket's end-of-line sequence, in both directions.
enum class SocketMode { binary, ascii };

constexpr int no_flush_char = -1;

int sock_put_char(int s, char c);
int sock_put_string(int s, std::string_view text);
[[gnu::format(printf, 2, 3)]] int sock_printf(int s, const char* format, ...);
[[gnu::format(printf, 2, 0)]] int usvprintf(int s, const char* format, va_list arguments);
int sock_flush(int s);

int out_put_char(char c);
int out_put_string(std::string_view text);
[[gnu::format(printf, 1, 2)]] int out_printf(const char* format, ...);
int out_flush();

/// The next byte as it was sent, and the next character; -1 at the end, with `errno` 0 if the peer
/// closed in good order.
int sock_get_raw_char(int s);
int sock_get_char(int s);

/// Reads through the next "\n", but no more than `limit` characters, and returns their number. At the
/// end of input it returns -1, with an unfinished line left in `line`.
int sock_read_line(int s, std::string& line, size_t limit);

/// Shows the prompt, reads one character from the process's input and erases the prompt again. With
/// `discard`, what was typed ahead is thrown away first.
int wait_for_enter(std::string_view prompt = "Hit enter to continue", bool discard = false);

/// The setters return what was set before. Changing the mode flushes, so it may wait.
int sock_set_eol(int s, std::string_view eol);
SocketMode sock_set_mode(int s, SocketMode mode);
SocketMode sock_mode(int s);
int sock_set_flush_char(int s, int c);
bool sock_set_noblock(int s, bool noblock);

/// Receive one chain into memory, losing what does not fit; and send a copy of some memory.
int sock_recv(int s, MutableBytes into);
int sock_recvfrom(int s, MutableBytes into, socket_address& from);
int sock_write(int s, Bytes bytes);
int sock_write_to(int s, Bytes bytes, const socket_address& to);

}  // namespace zorv
