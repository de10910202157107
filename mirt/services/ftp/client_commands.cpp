// The FTP client's subcommands, and the typed lines that go to the server as they stand.

#include <algorithm>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/listing.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/ftp/client.h"
#include "mirt/services/ftp/client_transfer.h"

namespace mirt {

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

int list_command(Args argv, ftp_client* client, const char* word) {
  std::optional<std::string> local;
  if (argv.size() > 2) local = argv[2];
  ftp_receive(*client, word, argv.size() > 1 ? argv[1] : "", local);
  return 0;
}

int dir_command(Args argv, ftp_client* client) { return list_command(argv, client, "LIST"); }
int ls_command(Args argv, ftp_client* client) { return list_command(argv, client, "NLST"); }

int get_command(Args argv, ftp_client* client) {
  ftp_receive(*client, "RETR", argv[1], argv.size() > 2 ? argv[2] : argv[1]);
  return 0;
}

int view_command(Args argv, ftp_client* client) {
  ftp_receive(*client, "RETR", argv[1], std::nullopt);
  return 0;
}

int hash_command(Args, ftp_client* client) {
  client->verbose = 3;
  return 0;
}

int mget_command(Args argv, ftp_client* client) {
  client->aborted = false;
  for (const std::string& argument : argv.subspan(1)) {
    pc::File names = open_temp_file_logged(0, true);
    if (!names) return 0;
    const bool from_file = argument.starts_with('@');
    if (from_file) {
      pc::File list = open_file_logged(argument.substr(1), "r", 0, true);
      if (!list) continue;
      while (const auto line = list.read_line(1024)) names.write(*line);
    } else if (!ftp_receive(*client, "NLST", argument, std::nullopt, std::nullopt, &names)) {
      if (client->aborted) break;
      continue;
    }
    names.seek(0);
    while (const auto line = names.read_line(1024)) {
      if (client->aborted) break;
      const std::string remote = strip_line_end(*line);
      const std::string local = ftp_local_name(remote, from_file);
      if (remote.empty() || local.empty()) continue;
      ftp_receive(*client, "RETR", remote, local);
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
    for (bool more = false; dir_find_entry(search, pattern, more, name) == 0; more = true)
      found.push_back(name);
    for (const std::string& each : found) {
      if (client->aborted) break;
      ftp_send_file(*client, directory + each, each);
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
  return -2;
}

int rmdir_command(Args argv, ftp_client* client) {
  sock_printf(client->session->network, "XRMD %s\n", argv[1].c_str());
  return ftp_read_reply(*client);
}

int put_command(Args argv, ftp_client* client) {
  ftp_send_file(*client, argv[1], argv.size() > 2 ? argv[2] : argv[1]);
  return 0;
}

int restart_command(Args argv, ftp_client* client) {
  const std::string local = argv.size() > 2 ? argv[2] : argv[1];
  pc::File existing = open_file_logged(local, "rb", 0, false);
  if (!existing) {
    out_printf("Cannot find %s\n", local.c_str());
    return 0;
  }
  const int64_t offset = existing.size() / 1024 * 1024;
  existing.close();
  ftp_receive(*client, release::mirt4 ? "SREST" : "REST", argv[1], local, offset);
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
    if (words->front().empty() && strip_line_end(line).find_first_not_of(" \t") == std::string::npos)
      return 0;
    if (const auto* row = find_command(ftp_commands, words->front()); row && !words->front().empty()) {
      if (words->size() < row->min_args) return command_detail::report_usage(row->usage), 0;
      const int result = row->handler(*words, &client);
      if (result == -2) return -1;
      if (result != -1) return result;
    }
  } else if (words) {
    return 0;
  }
  // Anything else is for the server, as it was typed.
  const uint16_t verbose = client.verbose;
  client.verbose = std::max<uint16_t>(verbose, 2);
  sock_put_string(client.session->network, line.ends_with('\n') ? line : line + "\n");
  const int code = ftp_read_reply(client);
  client.verbose = verbose;
  return code;
}

}  // namespace mirt
