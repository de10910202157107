#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorv/services/mailbox/mailbox.h"

/// The users database (`paths.UDefaults`): a line for everyone who has ever logged in, such as
///
///     n0abc 881323200 M20 R A X N P -nAnn -hN0BBS -eann@example.org CT
///
/// Nothing here waits, so no two sessions change the file at once.
namespace zorv {

struct UserRecord {
  std::string name;
  uint32_t last_login = 0;  ///< when the line was saved
  std::optional<int> lines_per_page;
  MailboxFlags preferences;
  std::string personal_name;
  std::string home_bbs;
  std::string email;
  char came_by = 'T';  ///< A for AX.25, N for NET/ROM, else telnet
};

/// No value when the file cannot be read.
std::optional<std::vector<UserRecord>> read_user_records();

/// Counts the login among the past users, and fills the session from the user's line, which is added for
/// a newcomer. Other mailboxes have no line.
void load_user_record(mbox_session& session);

/// Rewrites the line that was loaded, if one was. On any error the file stays as it is.
void update_user_record(const mbox_session& session);

/// For a session that is about to become someone else's.
void forget_user_record(mbox_session& session);

/// Someone who has logged in since start-up.
struct past_user {
  std::string name;
  uint32_t time = 0;  ///< of the last login, by `secclock`
  int logins = 0;
};

struct PastUsers {
  std::vector<Owned<past_user>> latest_first;
  int count = 0;  ///< of all the entries that were ever made
};
inline PastUsers past_users;

}  // namespace zorv
