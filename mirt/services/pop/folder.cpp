// What the POP servers do to a user's mail file, which they read from a private copy: the growth test,
// and writing the file again at the end of a session.

#include <utility>

#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/services/pop/pop.h"
#include "mirt/services/store/store.h"
#include "platform/drive.h"

namespace mirt {
namespace {

constexpr int lock_tries = 10;
constexpr uint32_t lock_pause_ms = 1000;

}  // namespace

int pop_folder_grew(int socket, std::string_view path, int64_t folder_size, std::string_view error_prefix) {
  const auto info = pc::file_info(path);
  if (!info) {
    sock_put_string(socket, std::string(error_prefix) + "Unable to get old mail folder's status\n");
    return 0;
  }
  return info->size > folder_size ? 1 : 0;
}

FolderRewrite pop_rewrite_folder(const pop_folder_rewrite& rewrite) {
  const std::string path = mail_file_name(rewrite.user);
  const MailLock lock =
      lock_file_retry(node_path(NodePath::mail_spool), rewrite.user, lock_tries, lock_pause_ms);
  if (!lock) return FolderRewrite::failed;
  const bool grew = pop_folder_grew(rewrite.socket, path, rewrite.folder_size, rewrite.error_prefix) == 1;
  const auto info = pc::file_info(path);
  if (!info) return FolderRewrite::status_reported;
  // A file that shrank, or whose growth does not begin with a message, was written by someone else
  // meanwhile: the copy is no longer its beginning.
  if (info->size < rewrite.folder_size) return FolderRewrite::failed;
  pc::File mail;
  if (grew) {
    mail = pc::open(path, "r");
    if (!mail || !mail.seek(rewrite.folder_size)) return FolderRewrite::new_mail_unread;
    const auto first = mail.read_line(rewrite.piece_size);
    if (!first) return FolderRewrite::new_mail_unread;
    if (!is_separator_line(*first)) return FolderRewrite::failed;
    if (!mail.seek(rewrite.folder_size)) return FolderRewrite::new_mail_unread;
  }
  if (!grew && !rewrite.keeps_any)
    return pc::remove_file(path) ? FolderRewrite::written : FolderRewrite::failed;

  bool new_mail_lost = false;
  const bool written = rewrite_mail_file(path, [&](pc::File& out) {
    if (!rewrite.keep(out)) return false;
    if (!grew) return true;
    while (const auto piece = mail.read_line(rewrite.piece_size)) {
      if (!out.write(*piece)) return false;
    }
    new_mail_lost = mail.failed();
    return !new_mail_lost;
  });
  if (!written) return new_mail_lost ? FolderRewrite::new_mail_unread : FolderRewrite::failed;
  mail = {};
  if (const auto now = pc::file_info(path); now && now->size == 0) pc::remove_file(path);
  return FolderRewrite::written;
}

}  // namespace mirt
