// What can be typed at the "ftp>" prompt, and the console's settings for the client.

#include <cerrno>
#include <cstring>

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/temporary.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/ftp/client.h"
#include "zorv/services/ftp/commands.h"

namespace zorv {
namespace {

using Client = ftp_client_session;

std::string word_or(Args argv, size_t index, const std::string& otherwise = "") {
  return index < argv.size() ? argv[index] : otherwise;
}

int set_type(FtpTypeChoice& choice, const char* label, Args argv) {
  if (argv.size() < 2) {
    const std::string shown = choice.type == FtpType::ascii ? "Ascii"
                              : choice.type == FtpType::image
                                  ? "Image"
                                  : strprintf("Logical bytesize %u", choice.byte_size);
    out_printf("%s%s\n", label, shown.c_str());
    return 0;
  }
  const auto type = parse_ftp_type(argv[1]);
  if (!type) {
    out_printf("Invalid type %s\n", argv[1].c_str());
    return 1;
  }
  choice.type = *type;
  if (type == FtpType::logical && argv.size() > 2)
    choice.byte_size = static_cast<uint16_t>(parse_decimal(argv[2]));
  return 0;
}

int type_command(Args argv, Client* client) { return set_type(client->wanted, "", argv); }

template <FtpType type>
int fixed_type_command(Args, Client* client) {
  client->wanted.type = type;
  return 0;
}

int empty_command(Args) { return 0; }
int list_commands_command(Args);

int batch_command(Args argv, Client* client) {
  return param_set_bool(client->batch, "Command batching", argv);
}
int verbose_command(Args argv, Client* client) {
  return param_set_unsigned(client->verbosity, "Verbose", argv);
}

int hash_command(Args, Client* client) {
  const bool on = client->verbosity != ftp_verbosity::hashes;
  client->verbosity = on ? ftp_verbosity::hashes : ftp_verbosity::byte_count;
  out_printf("Hash Printing %s\n", on ? "On" : "Off");
  return 0;
}

int reclzw_command(Args argv, Client* client) {
  const int result = ftpclzw_command(argv);
  client->lzw = ftp_client_settings.lzw;
  return result;
}

int remote_cd_command(Args argv, Client* client) { return ftp_send_command(*client, "CWD " + argv[1]); }
int remote_mkdir_command(Args argv, Client* client) { return ftp_send_command(*client, "XMKD " + argv[1]); }
int remote_rmdir_command(Args argv, Client* client) { return ftp_send_command(*client, "XRMD " + argv[1]); }

int quit_command(Args, Client* client) {
  ftp_send_command(*client, "QUIT");
  // There is no second reply: this waits for the server to close.
  ftp_read_reply(*client);
  return -1;
}

int list_command(Args argv, Client* client) {
  return !ftp_receive_file(*client, "LIST", word_or(argv, 1), word_or(argv, 2));
}
int nlst_command(Args argv, Client* client) {
  return !ftp_receive_file(*client, "NLST", word_or(argv, 1), word_or(argv, 2));
}
int get_command(Args argv, Client* client) {
  return !ftp_receive_file(*client, "RETR", argv[1], word_or(argv, 2, argv[1]));
}
int view_command(Args argv, Client* client) { return !ftp_receive_file(*client, "RETR", argv[1], ""); }
int resume_command(Args argv, Client* client) {
  return !ftp_receive_file(*client, "RSME", argv[1], word_or(argv, 2, argv[1]));
}
int put_command(Args argv, Client* client) {
  return !ftp_send_file(*client, word_or(argv, 2, argv[1]), argv[1], false);
}
int rput_command(Args argv, Client* client) {
  return !ftp_send_file(*client, word_or(argv, 2, argv[1]), argv[1], true);
}

/// The remote names that an argument of `mget` stands for, one to a line.
pc::File open_remote_names(Client& client, const std::string& argument) {
  if (argument.starts_with('@')) {
    pc::File list = fopen_guarded(path_resolve(client.local.current, argument.substr(1)), "rt");
    if (!list) out_printf("Can't open listfile: %s\n", argument.c_str() + 1);
    return list;
  }
  pc::File names = temp_file_open();
  if (!names) {
    out_printf("Can't open tempfile: %s\n", std::strerror(errno));
  } else if (!ftp_receive_names(client, argument, names) || !names.seek(0)) {
    out_printf("Can't NLST %s\n", argument.c_str());
    return {};
  }
  return names;
}

/// Never with a directory in it, or a server could choose which file is overwritten.
std::string local_name_for(std::string remote, bool from_list_file) {
  remote.erase(0, remote.find_last_of(from_list_file ? "\\/[]<>,?#~()&%" : "\\/:") + 1);
  const size_t dot = remote.find('.');
  return dot == remote.npos ? remote : remote.substr(0, remote.find('.', dot + 1));
}

/// Runs the action for each line of the file, until `abort`.
template <class Action>
void for_each_name(Client& client, pc::File& names, Action action) {
  constexpr size_t longest_name = 512;
  while (names && !client.aborted) {
    const auto line = names.read_line(longest_name);
    if (!line) return;
    action(std::string(strip_eol(line->c_str())));
  }
}

int mget_command(Args argv, Client* client) {
  const Override whole_run(client->direction, FtpDirection::receiving);
  client->aborted = false;
  for (const std::string& argument : argv.subspan(1)) {
    pc::File names = open_remote_names(*client, argument);
    for_each_name(*client, names, [&](const std::string& remote) {
      const std::string local = local_name_for(remote, argument.starts_with('@'));
      if (!local.empty()) ftp_receive_file(*client, "RETR", remote, local);
    });
    if (client->aborted) return 1;
  }
  return 0;
}

int mput_command(Args argv, Client* client) {
  const Override whole_run(client->direction, FtpDirection::sending);
  client->aborted = false;
  for (const std::string& argument : argv.subspan(1)) {
    pc::File names = dir_listing_to_socket(path_resolve(client->local.current, argument), Listing::names);
    if (!names) {
      out_put_string("Can't list local files\n");
      return 1;
    }
    const std::string directory = argument.substr(0, argument.find_last_of("\\/:") + 1);
    for_each_name(*client, names,
                  [&](const std::string& name) { ftp_send_file(*client, name, directory + name, false); });
  }
  return client->aborted;
}

int lcd_command(Args argv, Client* client) {
  if (argv.size() > 1 && !change_directory(argv[1], client->local)) {
    out_printf("Invalid Drive/Directory - %s\n", argv[1].c_str());
    return 1;
  }
  out_printf("Local Directory - %s\n", client->local.current.c_str());
  return 0;
}

int ldir_command(Args argv, Client* client) {
  out_put_string("\n" + dir_listing(dir_pattern(client->local.current, word_or(argv, 1)), Listing::full) +
                 "\n");
  return 0;
}

int lmkdir_command(Args argv, Client* client) {
  const std::string path = path_resolve(client->local.current, argv[1]);
  if (!pc::make_directory(path)) {
    out_printf("Can't make %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  out_printf("Directory %s Created\n", path.c_str());
  return 0;
}

constexpr command_row<Client> ftp_client_commands[] = {
    {"", empty_command},
    {"?", list_commands_command},
    {"ascii", fixed_type_command<FtpType::ascii>},
    {"batch", batch_command},
    {"binary", fixed_type_command<FtpType::image>},
    {"cd", remote_cd_command, as_call, 2, "cd <directory>"},
    {"dir", list_command},
    {"list", list_command},
    {"get", get_command, as_call, 2, "get <remotefile> [<localfile>]"},
    {"hash", hash_command},
    {"help", list_commands_command},
    {"ls", nlst_command},
    {"lcd", lcd_command},
    {"ldir", ldir_command},
    {"lmkdir", lmkdir_command, as_call, 2, "lmkdir <directory>"},
    {"reclzw", reclzw_command},
    {"sendlzw", ftpslzw_command},
    {"mget", mget_command, as_call, 2, "mget <remotefile> [<remotefile> ...]"},
    {"mkdir", remote_mkdir_command, as_call, 2, "mkdir <directory>"},
    {"mput", mput_command, as_call, 2, "mput <localfile> [<localfile> ...]"},
    {"nlst", nlst_command},
    {"put", put_command, as_call, 2, "put <localfile> [<remotefile>]"},
    {"quit", quit_command},
    {"resume", resume_command, as_call, 2, "resume <remotefile> [<localfile>]"},
    {"rmdir", remote_rmdir_command, as_call, 2, "rmdir <directory>"},
    {"rput", rput_command, as_call, 2, "rput <localfile> [<remotefile>]"},
    {"type", type_command},
    {"verbose", verbose_command},
    {"view", view_command, as_call, 2, "view <remotefile>"},
};

int list_commands_command(Args) {
  constexpr int per_line = 7;
  std::string text = "\nFTP commands:\n";
  int count = 0;
  for (const char* name : command_names(ftp_client_commands))
    text += strprintf("%-10s%s", name, ++count % per_line == 0 ? "\n" : "");
  out_put_string(text + "\n");
  return 0;
}

}  // namespace

int ftp_run_command(ftp_client_session& client, std::string_view line) {
  return command_parse(ftp_client_commands, nullptr, line, &client);
}

int ftype_command(Args argv) { return set_type(ftp_client_settings.type, "Ftp initial TYPE is ", argv); }

int ftpclzw_command(Args argv) { return param_set_bool(ftp_client_settings.lzw, "FTP client lzw", argv); }

}  // namespace zorv
