// The FTP client's transfers: each over a data connection of its own, which the server makes to the
// port that the client announces.

#include "mirt/services/ftp/client_transfer.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/ftp/client.h"

namespace mirt {
namespace {

constexpr int address_length = 16;
constexpr size_t chunk_size = 1024;
/// A hash mark for every so many bytes, as the file transfers of the sockets show them.
constexpr uint64_t hash_step = 1000;
constexpr size_t binary_probe = 512;

const char* type_argument(const ftp_client& client, int type, std::string& text) {
  if (type == ftp_type::ascii) return "A";
  if (type == ftp_type::image) return "I";
  text = strprintf("L %d", client.byte_size);
  return text.c_str();
}

/// Leaves the client idle again whichever way the transfer ends.
struct transfer_guard {
  ftp_client& client;
  ~transfer_guard() {
    client.data = {};
    client.session->client_data_socket = -1;
    client.direction = ftp_direction::idle;
  }
};

/// Sends the line and, unless the replies are postponed, reads its reply; true when it is below the
/// limit (and for TYPE at least 200).
bool command_accepted(ftp_client& client, const std::string& line, int limit, bool type_line,
                      int& postponed) {
  sock_put_string(client.session->network, line);
  if (client.batch) {
    ++postponed;
    return true;
  }
  const int code = ftp_read_reply(client);
  return code != -1 && code < limit && (!type_line || code >= 200);
}

/// Copies the data connection into the target until it ends; false on a failure or an abort.
bool move_in(ftp_client& client, const transfer& t, pc::File* file, uint64_t& bytes) {
  const bool hashes = client.verbose >= 3 && file;
  uint64_t marked = 0;
  for (;;) {
    Packet chain;
    const int got = sock_recv_buffer(client.data, &chain);
    if (got == 0) return !client.aborted;
    if (got < 0) return false;
    std::string data = buf_to_text(chain);
    if (t.type == ftp_type::ascii) {
      // Line ends arrive as CR LF and are kept as the file's own.
      std::erase(data, '\r');
    }
    bytes += data.size();
    if (file) {
      if (!file->write(data)) return false;
    } else {
      out_put_string(data);
    }
    for (; hashes && bytes - marked >= hash_step; marked += hash_step) out_put_char('#');
  }
}

/// In type ASCII the socket's own line end goes out for each line end of the file.
bool move_out(ftp_client& client, pc::File& file, bool text, uint64_t& bytes) {
  const bool hashes = client.verbose >= 3;
  uint64_t marked = 0;
  std::vector<uint8_t> block(chunk_size);
  for (;;) {
    const size_t got = file.read(block);
    if (got == 0) return !file.failed() && sock_flush(client.data) != -1 && !client.aborted;
    const bool sent =
        text ? sock_put_string(client.data,
                               std::string_view(reinterpret_cast<const char*>(block.data()), got)) != -1
             : sock_write(client.data, std::span(block.data(), got)) >= 0;
    if (!sent) return false;
    bytes += got;
    for (; hashes && bytes - marked >= hash_step; marked += hash_step) out_put_char('#');
  }
}

/// A data socket that listens for the server's connection; false when none could be made.
bool open_data_port(ftp_client& client, const transfer& t) {
  client.data = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  if (!client.data || sock_listen(client.data, 0) != 0) return false;
  client.session->client_data_socket = client.data;
  client.direction = t.sending ? ftp_direction::sending : ftp_direction::receiving;
  return true;
}

/// The replies that batching leaves to be read after the transfer's command, and which of them is
/// the one to TYPE (-1 for none).
struct Postponed {
  int count = 0;
  int type_reply = -1;
};

/// TYPE, when the server's type differs, and PORT with the data socket's address. False on a refusal.
bool announce(ftp_client& client, const transfer& t, Postponed& postponed) {
  if (t.type != client.server_type) {
    std::string text;
    const std::string line = strprintf("TYPE %s\n", type_argument(client, t.type, text));
    if (!command_accepted(client, line, 300, true, postponed.count)) return false;
    if (client.batch) {
      postponed.type_reply = postponed.count;
    } else {
      client.server_type = t.type;
    }
  }
  socket_address here, data_here;
  int length = address_length;
  sock_get_local_name(client.session->network, &here, &length);
  length = address_length;
  sock_get_local_name(client.data, &data_here, &length);
  const std::string port = "PORT " + ftp_host_port(here.address, data_here.port) + "\n";
  return command_accepted(client, port, 300, false, postponed.count);
}

void send_transfer_command(const ftp_client& client, const transfer& t) {
  std::string line = t.word;
  if (!t.remote.empty()) line += " " + t.remote;
  if (t.offset) line += strprintf(" %" PRId64, *t.offset);
  sock_put_string(client.session->network, line + "\n");
}

/// Postponed replies are all read, even after a refusal, so that none is taken for a later one:
/// whether one refused, or none when the connection ended.
std::optional<bool> read_postponed(ftp_client& client, const transfer& t, const Postponed& postponed) {
  bool refused = false;
  for (int reply = 1; reply <= postponed.count; ++reply) {
    const int code = ftp_read_reply(client);
    if (code == -1) return std::nullopt;
    if (code >= 300 || (reply == postponed.type_reply && code < 200)) {
      refused = true;
    } else if (reply == postponed.type_reply) {
      client.server_type = t.type;
    }
  }
  return refused;
}

/// A transfer given up after the server took the command: the data connection is refused, and the
/// server's answer to that read.
bool give_up(ftp_client& client, int code) {
  client.data = {};
  client.session->client_data_socket = -1;
  if (code < 200) ftp_read_reply(client);
  return false;
}

/// The local file that a transfer receives into, at its offset; none after the reason.
pc::File open_local_file(const transfer& t) {
  const bool text = t.type == ftp_type::ascii;
  const char* mode = t.offset ? (text ? "r+" : "rb+") : (text ? "w" : "wb");
  pc::File opened = open_file_logged(*t.local, mode, 0, true);
  if (opened && t.offset && !opened.seek(*t.offset)) {
    out_printf("Can't position %s: %s\n", t.local->c_str(), std::strerror(errno));
    return {};
  }
  return opened;
}

void report_transfer(const ftp_client& client, const transfer& t, bool ok, uint64_t bytes, uint32_t elapsed) {
  const char* shown = t.remote.c_str();
  if (!ok) {
    out_printf("%s %s: Error/abort during data transfer\n", t.word, shown);
  } else if (client.verbose != 0) {
    out_printf("%s %s: %" PRIu64 " bytes in %" PRIu32 " sec (%" PRIu64 "/sec)\n", t.word, shown, bytes,
               elapsed / 1000, bytes * 1000 / elapsed);
  }
}

/// The data connection, taken and moved to or from the file (or the screen); then the final reply.
/// `opened` is the file that the transfer opened itself, closed here.
bool move_data(ftp_client& client, const transfer& t, pc::File* outgoing, pc::File* file, pc::File* opened) {
  const int accepted = sock_accept(client.data);
  bool ok = accepted >= 0;
  if (ok && t.type == ftp_type::ascii && t.sending) sock_set_mode(client.data, sock_mode::ascii);
  const uint32_t started = clock_ms();
  uint64_t bytes = 0;
  if (ok)
    ok = t.sending ? move_out(client, *outgoing, t.type == ftp_type::ascii, bytes)
                   : move_in(client, t, file, bytes);
  if (client.verbose >= 3 && (t.sending || file)) out_put_char('\n');
  const uint32_t elapsed = std::max<uint32_t>(1, clock_ms() - started);
  client.data = {};
  client.session->client_data_socket = -1;
  if (opened && !opened->close()) ok = false;
  const int final_code = ftp_read_reply(client);
  if (final_code == -1 || final_code >= 400) ok = false;
  report_transfer(client, t, ok, bytes, elapsed);
  return ok;
}

}  // namespace

bool run_transfer(ftp_client& client, const transfer& t, pc::File* outgoing) {
  const transfer_guard idle_after{client};
  // An abort of an earlier transfer is over; only one of this one counts.
  client.aborted = false;
  if (!open_data_port(client, t)) return false;
  Postponed postponed;
  if (!announce(client, t, postponed)) return false;
  send_transfer_command(client, t);
  const std::optional<bool> refused = read_postponed(client, t, postponed);
  if (!refused) return false;
  const int code = ftp_read_reply(client, 100);
  if (code == -1 || code >= 400) return false;
  if (*refused) return give_up(client, code);
  // The server has taken the command: only now is the local file touched.
  pc::File opened;
  pc::File* file = t.listing;
  if (!t.sending && !file && t.local) {
    opened = open_local_file(t);
    if (!opened) return give_up(client, code);
    file = &opened;
  }
  return move_data(client, t, outgoing, file, file == &opened ? &opened : nullptr);
}

bool ftp_receive(ftp_client& client, const char* word, std::string remote, std::optional<std::string> local,
                 std::optional<int64_t> offset, pc::File* listing) {
  const bool names = std::strcmp(word, "LIST") == 0 || std::strcmp(word, "NLST") == 0;
  transfer t{
      word,   std::move(remote), std::move(local), offset, names ? ftp_type::ascii : client.type, false,
      listing};
  return run_transfer(client, t, nullptr);
}

bool ftp_send_file(ftp_client& client, const std::string& local, const std::string& remote) {
  const bool text = client.type == ftp_type::ascii;
  pc::File file = open_file_logged(local, text ? "r" : "rb", 0, true);
  if (!file) return false;
  if (text) {
    std::vector<uint8_t> probe(binary_probe);
    const size_t got = file.read(probe);
    if (std::any_of(probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(got),
                    [](uint8_t byte) { return byte & 0x80; }))
      out_printf("Warning: type is ASCII and %s appears to be binary\n", local.c_str());
    file.seek(0);
  }
  transfer t{"STOR", remote, local, std::nullopt, client.type, true};
  return run_transfer(client, t, &file);
}

}  // namespace mirt
