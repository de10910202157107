// The FTP client's subcommands and its transfers over data connections of its own.

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "mirt/kernel/command/file_open.h"
#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/text.h"
#include "mirt/kernel/files/directory.h"
#include "mirt/kernel/files/listing.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/ftp/client.h"

namespace mirt {
namespace {

// Turns a typed line into FTP traffic: ftp_run_line looks the first word up in the command table,
// and what the table does not handle goes to the server as typed. Handlers that move files end in
// receive or send_file, which fill a transfer and pass it to run_transfer. That routine listens
// for the server's data connection, negotiates over the control connection, moves the bytes and
// reads the closing reply. The ftp_client carries the state between commands: the wanted type, the
// type last accepted by the server, and the abort flag that the multi-file commands check between
// files.
constexpr int address_length = 16;
constexpr size_t chunk_size = 1024;
/// A hash mark for every so many bytes, as the file transfers of the sockets show them.
constexpr uint64_t hash_step = 1000;
constexpr size_t binary_probe = 512;

// For a logical type the result points into `text`, so the caller's string must live, unchanged,
// as long as the result is used.
const char* type_argument(const ftp_client& client, int type, std::string& text) {
  if (type == ftp_type::ascii) return "A";
  if (type == ftp_type::image) return "I";
  text = strprintf("L %d", client.byte_size);
  return text.c_str();
}

/// What a transfer moves: a file, or with none the session's screen.
struct transfer {
  // The FTP command as sent, and the label of the result line.
  const char* word;
  std::string remote;  ///< empty for none
  // With neither this nor `listing`, a receive goes to the screen; a send takes its data from the
  // open file given to run_transfer instead.
  std::optional<std::string> local;
  // Sent after the remote name and also used as the seek position in the local file; an offset of
  // 0 still counts as given.
  std::optional<int64_t> offset;
  // The type this transfer needs, which may differ from the client's chosen one, as for listings.
  int type;
  bool sending;
  pc::File* listing = nullptr;  ///< names into a file that is open already
};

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
  // In batch mode true means only that the line was sent; the caller must later read as many
  // replies as `postponed` counts. Otherwise a PORT with limit 300 passes on 200 and fails on 500,
  // and a lost reply (-1) always fails.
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
  // Marks are shown only when the data goes to a file, so that they do not mix with text on the
  // screen.
  const bool hashes = client.verbose >= 3 && file;
  uint64_t marked = 0;
  for (;;) {
    Packet chain;
    const int got = sock_recv_buffer(client.data, &chain);
    // An abort can look like a normal end of data, so the flag decides whether the end counts as
    // success.
    if (got == 0) return !client.aborted;
    if (got < 0) return false;
    std::string data = buf_to_text(chain);
    if (t.type == ftp_type::ascii) {
      // Line ends arrive as CR LF and are kept as the file's own.
      std::erase(data, '\r');
    }
    // Counted after the CRs are gone: in type ASCII "ab" with CR LF adds 3 bytes, not 4.
    bytes += data.size();
    if (file) {
      if (!file->write(data)) return false;
    } else {
      out_put_string(data);
    }
    // The remainder carries over to the next packet: at 2500 bytes two marks are out, `marked` is
    // 2000, and the third comes at 3000.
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
    // A read of 0 means the end of the file or a read error, hence the check of failed(). The
    // flush pushes out what the socket still buffers, and its failure fails the transfer.
    if (got == 0) return !file.failed() && sock_flush(client.data) != -1 && !client.aborted;
    const bool sent =
        text ? sock_put_string(client.data,
                               std::string_view(reinterpret_cast<const char*>(block.data()), got)) != -1
             : sock_write(client.data, std::span(block.data(), got)) >= 0;
    if (!sent) return false;
    // Counts bytes of the file, without what the socket adds at line ends.
    bytes += got;
    for (; hashes && bytes - marked >= hash_step; marked += hash_step) out_put_char('#');
  }
}

/// The steps that every transfer shares. Returns true when it succeeded.
bool run_transfer(ftp_client& client, transfer& t, pc::File* outgoing) {
  session_entry& session = *client.session;
  const int control = session.network;
  // Set up before the first step that can fail, so that every early return below also drops the
  // data socket and resets the direction.
  transfer_guard idle_after{client};
  // An abort of an earlier transfer is over; only one of this one counts.
  client.aborted = false;
  client.data = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  // Listening comes before PORT, because the server may connect as soon as it has the port number
  // and the transfer command.
  if (!client.data || sock_listen(client.data, 0) != 0) return false;
  session.client_data_socket = client.data;
  client.direction = t.sending ? ftp_direction::sending : ftp_direction::receiving;

  int postponed = 0;
  // TYPE is sent only when the server's last accepted type differs, so a run of files of one type
  // sends it once.
  const bool new_type = t.type != client.server_type;
  int type_postponed = -1;
  if (new_type) {
    std::string text;
    const std::string line = strprintf("TYPE %s\n", type_argument(client, t.type, text));
    if (!command_accepted(client, line, 300, true, postponed)) return false;
    if (client.batch) {
      // Remembers which postponed reply answers TYPE, so that server_type changes only once that
      // reply has been read. It stays -1 when no TYPE was sent and then matches no reply, since
      // those count from 1.
      type_postponed = postponed;
    } else {
      client.server_type = t.type;
    }
  }
  socket_address here, data_here;
  int length = address_length;
  // The address comes from the control connection, which is known to reach the server, and only
  // the port from the listening socket. The length is set again before the second call because the
  // first gets a pointer to it.
  sock_get_local_name(control, &here, &length);
  length = address_length;
  sock_get_local_name(client.data, &data_here, &length);
  const std::string port = "PORT " + ftp_host_port(here.address, data_here.port) + "\n";
  if (!command_accepted(client, port, 300, false, postponed)) return false;

  // A restart of "a.bin" at 4096 gives "REST a.bin 4096"; a listing without a name sends the bare
  // word.
  std::string line = t.word;
  if (!t.remote.empty()) line += " " + t.remote;
  if (t.offset) line += strprintf(" %" PRId64, *t.offset);
  sock_put_string(control, line + "\n");
  // Postponed replies are all read, even after a refusal, so that none is taken for a later one.
  bool refused = false;
  // In batch mode with a new type, TYPE and PORT make `postponed` 2: reply 1 settles server_type
  // and reply 2 the port. Outside batch mode the count is 0 and the loop does nothing.
  for (int reply = 1; reply <= postponed; ++reply) {
    const int code = ftp_read_reply(client);
    if (code == -1) return false;
    if (code >= 300 || (reply == type_postponed && code < 200)) {
      refused = true;
    } else if (reply == type_postponed) {
      client.server_type = t.type;
    }
  }
  const int code = ftp_read_reply(client, 100);
  // A refusal of the command is already the server's last word on it, so nothing more is read
  // here.
  if (code == -1 || code >= 400) return false;
  // A transfer given up after the server took the command: the data connection is refused, and the
  // server's answer to that read.
  const auto give_up = [&] {
    client.data = {};
    session.client_data_socket = -1;
    // A code below 200 is preliminary and a final reply still follows; left unread, it would be
    // taken for the answer to the next command.
    if (code < 200) ftp_read_reply(client);
    return false;
  };
  if (refused) return give_up();

  // The server has taken the command: only now is the local file touched.
  pc::File opened;
  // The target is the caller's open listing, else the local file opened below, else null for the
  // screen.
  pc::File* file = t.listing;
  if (!t.sending && !file && t.local) {
    const bool text = t.type == ftp_type::ascii;
    // With an offset the file is opened for update, which keeps the part already there; the "w"
    // modes empty it.
    const char* mode = t.offset ? (text ? "r+" : "rb+") : (text ? "w" : "wb");
    opened = open_file_logged(*t.local, mode, 0, true);
    bool ready = static_cast<bool>(opened);
    if (ready && t.offset && !opened.seek(*t.offset)) {
      out_printf("Can't position %s: %s\n", t.local->c_str(), std::strerror(errno));
      ready = false;
    }
    if (!ready) return give_up();
    file = &opened;
  }

  // Only the sign of the result is used; the data then moves through client.data.
  const int accepted = sock_accept(client.data);
  bool ok = accepted >= 0;
  // Sending in ASCII leaves line end conversion to the socket; receiving does without this because
  // move_in strips the CRs itself.
  if (ok && t.type == ftp_type::ascii && t.sending) sock_set_mode(client.data, sock_mode::ascii);
  const uint32_t started = clock_ms();
  uint64_t bytes = 0;
  if (ok)
    ok = t.sending ? move_out(client, *outgoing, t.type == ftp_type::ascii, bytes)
                   : move_in(client, t, file, bytes);
  if (client.verbose >= 3 && (t.sending || file)) out_put_char('\n');
  // At least 1 ms, since the rate below divides by it.
  const uint32_t elapsed = std::max<uint32_t>(1, clock_ms() - started);
  // The data connection is dropped before the final reply is awaited: when sending, its end is
  // what tells the server that the file is complete.
  client.data = {};
  session.client_data_socket = -1;
  // A late write error can surface at the close and must fail the transfer. A caller's listing
  // stays open, as the caller still has to read it.
  if (file == &opened && !opened.close()) ok = false;
  // Read even after a failed move, to keep replies and commands in step.
  const int final_code = ftp_read_reply(client);
  if (final_code == -1 || final_code >= 400) ok = false;
  const char* shown = t.remote.c_str();
  if (!ok) {
    out_printf("%s %s: Error/abort during data transfer\n", t.word, shown);
  } else if (client.verbose != 0) {
    // The rate uses milliseconds while the shown time is cut to whole seconds: 5000 bytes in 2500
    // ms print as 2 sec and 2000/sec.
    out_printf("%s %s: %" PRIu64 " bytes in %" PRIu32 " sec (%" PRIu64 "/sec)\n", t.word, shown, bytes,
               elapsed / 1000, bytes * 1000 / elapsed);
  }
  return ok;
}

bool receive(ftp_client& client, const char* word, std::string remote, std::optional<std::string> local,
             std::optional<int64_t> offset = std::nullopt, pc::File* listing = nullptr) {
  // Listings are text and go in ASCII whatever type the user chose. client.type stays as it is, so
  // the next binary RETR makes run_transfer send TYPE again.
  const bool names = std::strcmp(word, "LIST") == 0 || std::strcmp(word, "NLST") == 0;
  transfer t{
      word,   std::move(remote), std::move(local), offset, names ? ftp_type::ascii : client.type, false,
      listing};
  return run_transfer(client, t, nullptr);
}

// The file is opened before anything is sent, so a missing file costs no exchange with the server.
bool send_file(ftp_client& client, const std::string& local, const std::string& remote) {
  const bool text = client.type == ftp_type::ascii;
  pc::File file = open_file_logged(local, text ? "r" : "rb", 0, true);
  if (!file) return false;
  if (text) {
    // Only the first 512 bytes are examined, and one byte of 0x80 or above is enough to warn. The
    // transfer goes ahead anyway; accented text can trigger the warning too.
    std::vector<uint8_t> probe(binary_probe);
    const size_t got = file.read(probe);
    if (std::any_of(probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(got),
                    [](uint8_t byte) { return byte & 0x80; }))
      out_printf("Warning: type is ASCII and %s appears to be binary\n", local.c_str());
    // Back to the start, or the probed bytes would be missing from what is sent.
    file.seek(0);
  }
  transfer t{"STOR", remote, local, std::nullopt, client.type, true};
  return run_transfer(client, t, &file);
}

}  // namespace

// Keeps what follows the last separator, then cuts at the second dot: "pub/a.tar.gz" becomes
// "a.tar". A name that ends in a separator becomes empty, which callers must expect. Names from a
// list file are cut at more characters, so "a&b.txt" gives "b.txt" there but stays whole
// otherwise.
std::string ftp_local_name(std::string name, bool from_file) {
  const char* cut_after = from_file ? "\\/[]<>,?#~()&%:" : "\\/:";
  if (const size_t at = name.find_last_of(cut_after); at != std::string::npos) name.erase(0, at + 1);
  if (const size_t first = name.find('.'); first != std::string::npos) {
    if (const size_t second = name.find('.', first + 1); second != std::string::npos) name.erase(second);
  }
  return name;
}

namespace {

std::string strip_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

int batch_command(Args argv, ftp_client* client) {
  return param_set_bool(client->batch, "FTP batching", argv);
}

int cd_command(Args argv, ftp_client* client) {
  sock_printf(client->session->network, "CWD %s\n", argv[1].c_str());
  return ftp_read_reply(*client);
}

// Without a second argument the listing goes to the screen. The result is 0 even when the transfer
// fails.
int list_command(Args argv, ftp_client* client, const char* word) {
  std::optional<std::string> local;
  if (argv.size() > 2) local = argv[2];
  receive(*client, word, argv.size() > 1 ? argv[1] : "", local);
  return 0;
}

int dir_command(Args argv, ftp_client* client) { return list_command(argv, client, "LIST"); }
int ls_command(Args argv, ftp_client* client) { return list_command(argv, client, "NLST"); }

int get_command(Args argv, ftp_client* client) {
  // The local name defaults to the remote one exactly as typed, without the shortening that mget
  // applies.
  receive(*client, "RETR", argv[1], argv.size() > 2 ? argv[2] : argv[1]);
  return 0;
}

int view_command(Args argv, ftp_client* client) {
  receive(*client, "RETR", argv[1], std::nullopt);
  return 0;
}

int hash_command(Args, ftp_client* client) {
  client->verbose = 3;
  return 0;
}

int mget_command(Args argv, ftp_client* client) {
  client->aborted = false;
  for (const std::string& argument : argv.subspan(1)) {
    // All names for an argument are gathered here before the first RETR, because the client has a
    // single data connection and a listing must be finished before a file can be fetched.
    pc::File names = open_temp_file_logged(0, true);
    if (!names) return 0;
    const bool from_file = argument.starts_with('@');
    if (from_file) {
      // An argument "@names" takes the names from that local file instead of asking the server; if
      // it cannot be opened, only this argument is skipped.
      pc::File list = open_file_logged(argument.substr(1), "r", 0, true);
      if (!list) continue;
      while (const auto line = list.read_line(1024)) names.write(*line);
    } else if (!receive(*client, "NLST", argument, std::nullopt, std::nullopt, &names)) {
      if (client->aborted) break;
      continue;
    }
    names.seek(0);
    while (const auto line = names.read_line(1024)) {
      // Must be checked before the next receive, since run_transfer clears the flag when it
      // starts.
      if (client->aborted) break;
      const std::string remote = strip_line_end(*line);
      const std::string local = ftp_local_name(remote, from_file);
      // Blank lines and names that shorten to nothing, such as "pub/", are skipped.
      if (remote.empty() || local.empty()) continue;
      receive(*client, "RETR", remote, local);
    }
    if (client->aborted) break;
  }
  client->aborted = false;
  return 0;
}

int mkdir_command(Args argv, ftp_client* client) {
  sock_printf(client->session->network, "XMKD %s\n", argv[1].c_str());
  return ftp_read_reply(*client);
}

int mput_command(Args argv, ftp_client* client) {
  client->aborted = false;
  for (const std::string& pattern : argv.subspan(1)) {
    const size_t cut = pattern.find_last_of("/\\:");
    const std::string directory = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    std::vector<std::string> found;
    dir_search search;
    std::string name;
    // `more` is false for the first call and true afterwards, to continue the same search. The
    // names are collected before any file is sent.
    for (bool more = false; dir_find_entry(search, pattern, more, name) == 0; more = true)
      found.push_back(name);
    for (const std::string& each : found) {
      if (client->aborted) break;
      // The server gets the bare name, without the local directory.
      send_file(*client, directory + each, each);
    }
    if (client->aborted) break;
  }
  client->aborted = false;
  return 0;
}

int quit_command(Args, ftp_client* client) {
  sock_put_string(client->session->network, "QUIT\n");
  ftp_read_reply(*client);
  ftp_read_reply(*client);
  // Makes ftp_run_line return -1 to its caller.
  return -2;
}

int rmdir_command(Args argv, ftp_client* client) {
  sock_printf(client->session->network, "XRMD %s\n", argv[1].c_str());
  return ftp_read_reply(*client);
}

int put_command(Args argv, ftp_client* client) {
  // Without a second name the remote name is the local one as typed, any path included.
  send_file(*client, argv[1], argv.size() > 2 ? argv[2] : argv[1]);
  return 0;
}

int restart_command(Args argv, ftp_client* client) {
  const std::string local = argv.size() > 2 ? argv[2] : argv[1];
  pc::File existing = open_file_logged(local, "rb", 0, false);
  if (!existing) {
    out_printf("Cannot find %s\n", local.c_str());
    return 0;
  }
  // Rounds down to a whole 1024 bytes, so a partial last block is fetched again: 5000 bytes resume
  // at 4096, and 1000 at 0.
  const int64_t offset = existing.size() / 1024 * 1024;
  // Closed first, because run_transfer opens the same file again for update.
  existing.close();
  receive(*client, release::mirt4 ? "SREST" : "REST", argv[1], local, offset);
  return 0;
}

int type_command(Args argv, ftp_client* client) {
  if (argv.size() < 2) {
    if (client->type == ftp_type::logical) {
      out_printf("Logical bytesize %u\n", client->byte_size);
    } else {
      out_printf("%s\n", client->type == ftp_type::ascii ? "Ascii" : "Image");
    }
    return 0;
  }
  int type;
  std::string line;
  // Only the first letter counts, in either case; an empty argument falls to the default branch
  // and leaves the type alone.
  switch (to_lower(argv[1].empty() ? '\0' : argv[1][0])) {
    case 'a': type = ftp_type::ascii, line = "TYPE A\n"; break;
    case 'b':
    case 'i': type = ftp_type::image, line = "TYPE I\n"; break;
    case 'l':
      type = ftp_type::logical;
      if (argv.size() > 2) client->byte_size = string_to_long(argv[2]);
      line = argv.size() > 2 ? strprintf("TYPE L %s\n", argv[2].c_str())
                             : strprintf("TYPE L %d\n", client->byte_size);
      break;
    default: out_printf("Invalid type %s\n", argv[1].c_str()); return 0;
  }
  // The wish is recorded before the server answers, but server_type only after a 2xx reply. After
  // a refusal the two can differ, and the next file transfer then sends TYPE again.
  client->type = type;
  sock_put_string(client->session->network, line);
  const int code = ftp_read_reply(*client);
  if (code >= 200 && code < 300) client->server_type = type;
  return code;
}

int ascii_command(Args, ftp_client* client) {
  return type_command(std::vector<std::string>{"type", "a"}, client);
}

int binary_command(Args, ftp_client* client) {
  return type_command(std::vector<std::string>{"type", "i"}, client);
}

int verbose_command(Args argv, ftp_client* client) {
  return param_set_unsigned(client->verbose, "Verbose", argv);
}

// The number in a row is the least count of words including the command itself, so 2 asks for one
// argument; with fewer, the usage text is shown and the handler does not run. The null row ends
// the table.
const command_row<ftp_client> ftp_commands[] = {
    {"", {}},
    {"ascii", ascii_command},
    {"batch", batch_command},
    {"binary", binary_command},
    {"cd", cd_command, as_call, 2, "cd <dir>"},
    {"dir", dir_command},
    {"list", dir_command},
    {"get", get_command, as_call, 2, "get <remotefile> <localfile>"},
    {"hash", hash_command},
    {"ls", ls_command},
    {"mget", mget_command, as_call, 2, "mget <file> [<file> ...]"},
    {"mkdir", mkdir_command, as_call, 2, "mkdir <dir>"},
    {"mput", mput_command, as_call, 2, "mput <file> [<file> ...]"},
    {"nlst", ls_command},
    {"quit", quit_command},
    {"rmdir", rmdir_command, as_call, 2, "rmdir <dir>"},
    {"put", put_command, as_call, 2, "put <localfile> <remotefile>"},
    {"restart", restart_command, as_call, 2, "restart <remotefile> <localfile>"},
    {"type", type_command},
    {"verbose", verbose_command},
    {"view", release::mirt4 ? Handler<ftp_client>() : Handler<ftp_client>(view_command), as_call, 2,
     "view <remotefile>"},
    {nullptr},
};

}  // namespace

int ftp_run_line(ftp_client& client, const std::string& line) {
  const auto words = split_command_line(line);
  if (words && !words->empty()) {
    // A line of nothing but blanks is dropped instead of being sent to the server.
    if (words->front().empty() && strip_line_end(line).find_first_not_of(" \t") == std::string::npos)
      return 0;
    if (const auto* row = find_command(ftp_commands, words->front()); row && !words->front().empty()) {
      if (words->size() < row->min_args) return command_detail::report_usage(row->usage), 0;
      const int result = row->handler(*words, &client);
      // A handler's -2 becomes -1 for the caller. Its own -1 is not returned: the line goes on to
      // the server below.
      if (result == -2) return -1;
      if (result != -1) return result;
    }
  } else if (words) {
    return 0;
  }
  // Anything else is for the server, as it was typed.
  const uint16_t verbose = client.verbose;
  // Raised to at least 2 for this one reply and restored afterwards: 0 becomes 2, while 3 stays 3.
  client.verbose = std::max<uint16_t>(verbose, 2);
  sock_put_string(client.session->network, line.ends_with('\n') ? line : line + "\n");
  const int code = ftp_read_reply(client);
  client.verbose = verbose;
  return code;
}

}  // namespace mirt
