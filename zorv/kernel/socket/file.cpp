#include "zorv/kernel/console/session_screen.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/socket/transport.h"

namespace zorv {

struct OutputFile {
  pc::File file;  ///< none for standard output
};

namespace {

Socket file_socket(pc::File file, std::string_view name) {
  auto output = heap_new<OutputFile>();
  if (!output) {
    errno = sock_error::no_memory;
    return {};
  }
  output->file = std::move(file);
  Socket socket = sock_allocate(file_transport);
  if (sock_record* record = sock_lookup(socket)) {
    record->proto = std::move(output);
    record->local_name = socket_address{.family = Family::file, .name = std::string(name)};
    record->peer_name = record->local_name;
  }
  return socket;
}

/// Standard output is a text stream, like any file that is opened as one.
void write_to_screen(const Packet& packet) {
  std::string text;
  for (const char c : buf_to_text(packet)) {
    if (c == '\n') text += '\r';
    text += c;
  }
  screen_write(text);
}

int file_send(sock_record& socket, Packet packet, const socket_address*) {
  pc::File& file = std::get<Owned<OutputFile>>(socket.proto)->file;
  if (!file) {
    write_to_screen(packet);
    return 0;
  }
  for (const Bytes piece : packet) file.write(piece);
  // Handed to the host at once, so that a trace can be followed as it grows.
  return file.flush() ? 0 : sock_fail(sock_error::bad_socket);
}

}  // namespace

constexpr Transport file_transport = {
    .type = SocketType::file,
    .name = "File",
    .family = Family::file,
    .send = file_send,
    .show = [](const sock_record& socket) { out_printf("File: %s\n", socket.local_name->name.c_str()); },
};

Socket sock_open_file(std::string_view path, std::string_view mode) {
  if (mode.find_first_of("wWaA") == mode.npos) {
    errno = sock_error::invalid;
    return {};
  }
  pc::File file = fopen_guarded(path, mode);
  return file ? file_socket(std::move(file), path) : Socket();
}

Socket sock_open_stdout() { return file_socket({}, "stdout"); }

}  // namespace zorv
