// Files, within the paths that the users file grants.

#include <array>
#include <cerrno>
#include <cstring>

#include "zorv/kernel/files/access.h"
#include "zorv/kernel/files/directory.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/path.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/store/work_file.h"

namespace zorv {
namespace {

/// The full path; or nothing, and the user has been told, when that access to it is not granted.
std::optional<std::string> permitted_path(const mbox_session& session, std::string_view name,
                                          FileAccess access) {
  std::string path = path_make_full(first_path_token(session.granted_paths), name);
  if (file_name_check(session.granted_paths, access, path)) return path;
  deny_permission();
  return std::nullopt;
}

int report_not_created(const std::string& path, int error) {
  out_printf("Can't create \"%s\": %s\n", path.c_str(), std::strerror(error));
  return 0;
}

std::string uuencoded_line(Bytes bytes) {
  const auto printable = [](size_t value) { return static_cast<char>(' ' + (value & 0x3f)); };
  const auto byte = [&](size_t i) -> size_t { return i < bytes.size() ? bytes[i] : 0; };
  std::string line(1, printable(bytes.size()));
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (const int shift : {18, 12, 6, 0}) line += printable(group >> shift);
  }
  return line + '\n';
}

/// A file that cannot be read to its end gets no end mark, so that it does not pass for whole.
void uuencode_to_socket(pc::File& file, int s, const std::string& path) {
  sock_printf(s, "begin 755 %s\n", path.c_str());
  std::array<uint8_t, 45> bytes;
  size_t total = 0;
  while (const size_t count = file.read(bytes)) {
    if (sock_put_string(s, uuencoded_line(Bytes(bytes).first(count))) == -1) return;
    total += count;
  }
  if (!file.failed()) sock_printf(s, " \nend\nsize %zu\n", total);
}

int download(mbox_session& session, const std::string& path, bool uuencoded) {
  session.state = MailboxState::downloading;
  pc::File file = fopen_guarded(path, uuencoded ? "rb" : "r");
  if (!file) {
    out_printf("Can't open \"%s\": %s\n", path.c_str(), std::strerror(errno));
  } else if (uuencoded) {
    uuencode_to_socket(file, current_process->output, path);
  } else {
    send_paged(session, file);
  }
  return 0;
}

void receive_upload(mbox_session& session, WorkFile& upload) {
  pc::File& file = upload.file();
  // After a failed write the rest is read all the same, or it would run as commands.
  int error = 0;
  while (mbox_getline(session) != LineInput::ended) {
    if (line_aborts_text(session)) {
      out_put_string("Msg aborted\n");
      return;
    }
    if (line_ends_text(session)) {
      if (error == 0 && file.commit()) return upload.keep();
      report_not_created(file.path(), error != 0 ? error : errno);
      return;
    }
    if (line_is_empty_rest(session)) continue;
    if (error == 0 && !file.write(session.line + '\n')) error = errno;
  }
}

}  // namespace

int mbox_download_command(Args argv, mbox_session* session) {
  if (session->option == 'M') return download(*session, paths.Motdfile, false);
  if (argv.size() != 2) {
    out_put_string("Usage: D[U] <filename>\n");
    return 0;
  }
  const auto path = permitted_path(*session, argv[1], FileAccess::read);
  return path ? download(*session, *path, session->option == 'U') : 0;
}

int mbox_upload_command(Args argv, mbox_session* session) {
  const auto path = permitted_path(*session, argv[1], FileAccess::create);
  if (!path) return 0;
  WorkFile upload(fopen_guarded(*path, "w"));
  if (!upload) return report_not_created(*path, errno);

  log_event(session->socket, "MBOX upload: %s", path->c_str());
  session->state = MailboxState::uploading;
  out_printf("Send file,  %s", end_of_text_help);
  receive_upload(*session, upload);
  return 0;
}

int mbox_what_command(Args argv, mbox_session* session) {
  const auto path = permitted_path(*session, argv.size() > 1 ? argv[1] : "", FileAccess::read);
  if (!path) return 0;
  session->state = MailboxState::listing_files;
  if (pc::File listing = dir_listing_to_socket(*path, Listing::full)) {
    send_paged(*session, listing);
  } else {
    out_printf("Can't read directory: \"%s\": %s\n", path->c_str(), std::strerror(errno));
  }
  return 0;
}

int mbox_zap_command(Args argv, mbox_session* session) {
  const auto path = permitted_path(*session, argv[1], FileAccess::modify);
  if (!path) return 0;
  if (pc::remove_file(*path)) {
    log_event(session->socket, "MBOX Zap: %s", path->c_str());
  } else {
    out_printf("Zap failed: %s\n", std::strerror(errno));
  }
  return 0;
}

}  // namespace zorv
