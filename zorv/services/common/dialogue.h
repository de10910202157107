#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zorv/kernel/socket/socket.h"

/// The two ends of a TCP connection that carries lines of text. A time limit of 0 is none.
namespace zorv {

/// A server's first act: makes the running process the socket's owner, and the socket a text socket.
void take_over_connection(int socket);

/// A socket in text mode that sends only when it is flushed, which `read_text_line` does.
Socket create_text_socket();

/// When this fails, the socket knows why (`sock_close_reason_text`) and is of no further use. May wait.
bool connect_within(int socket, uint32_t address, uint16_t port, uint32_t seconds = 0);

/// Flushes, then reads a command or a reply, without its line end. What exceeds `limit` characters is read
/// and thrown away, so that it cannot pass for the next line. No value at the end of input. May wait.
std::optional<std::string> read_text_line(int socket, size_t limit, uint32_t seconds = 0);

}  // namespace zorv
