/*
 * Keeps a line of text for each user and carries its values to and from the mailbox session. At
 * login `load_user_record` counts the caller in `past_users`, then either fills the session from
 * the caller's line or appends a short line for a newcomer. Later `update_user_record` reads the
 * file again, replaces that one line and writes the whole file back. `record_loaded` ties the two
 * together: without it nothing is saved. `read_lines` gives all of the file or no value, so a
 * partly read file is not written back.
 */
#include "zorv/services/mailbox/user_record.h"

#include <algorithm>

#include "platform/clock.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/store/work_file.h"

namespace zorv {
namespace {

using Lines = std::vector<std::string>;

// Ties a letter in the file to a session flag. Parsing, writing a full line and filling the
// session all go through the table below; only `add_newcomer` spells its letters out by hand.
struct Preference {
  char letter;
  bool MailboxFlags::*flag;
};

/// In the order in which they are written.
constexpr Preference preferences[] = {
    {'R', &MailboxFlags::reply_to},       {'A', &MailboxFlags::area_in_prompt}, {'X', &MailboxFlags::expert},
    {'N', &MailboxFlags::node_in_prompt}, {'P', &MailboxFlags::line_mode},
};

// An empty file gives an empty list, which is not the same as no value. The lines keep their line
// ends, and `write_lines` adds none.
std::optional<Lines> read_lines() {
  pc::File file = fopen_guarded(paths.UDefaults, "r");
  if (!file) return std::nullopt;
  Lines lines;
  while (auto line = file.read_line()) lines.push_back(std::move(*line));
  if (file.failed()) return std::nullopt;
  return lines;
}

// The text goes to a file beside the target, which is then put in its place, so a failure midway
// does not leave a half-written target.
bool write_lines(const std::string& path, const Lines& lines) {
  WorkFile work(path + ".new", "w");
  for (const std::string& line : lines) work.file().write(line);
  return work.replace(path);
}

// Compares the first word, ignoring case. If a name occurs twice, the first line is the one that
// is used and replaced. The lambda takes its line by value because `next_word` moves the view on.
Lines::iterator find_line(Lines& lines, std::string_view name) {
  return std::find_if(lines.begin(), lines.end(),
                      [&](std::string_view line) { return equal_nocase(next_word(line), name); });
}

// Handles one word, such as "M20" or "-nAnn". A bare "-n", which `full_line` writes for an empty
// name, sets nothing, and a word of no known form is passed over.
void read_word(std::string_view word, UserRecord& record) {
  if (word.starts_with("-n") && word.size() > 2) record.personal_name = word.substr(2);
  if (word.starts_with("-h") && word.size() > 2) record.home_bbs = word.substr(2);
  if (word.starts_with("-e") && word.size() > 2) record.email = word.substr(2);
  if (word.starts_with('M') && all_digits(word.substr(1)))
    record.lines_per_page = parse_decimal(word.substr(1));
  for (const Preference& preference : preferences) {
    if (word.size() == 1 && word[0] == preference.letter) record.preferences.*preference.flag = true;
  }
}

UserRecord parse_record(std::string_view line) {
  UserRecord record;
  record.name = next_word(line);
  record.last_login = static_cast<uint32_t>(parse_decimal(skip_white(line)));
  // The view still begins with the login time here. That is harmless, as `read_word` knows no word
  // that starts with a digit.
  for (const std::string& word : split_words(line)) {
    // The connection word, such as "CT", closes the record, and what follows it is ignored.
    // Anything new in the line has to be written before it.
    if (word.size() == 2 && word[0] == 'C' && is_upper(word[1])) {
      record.came_by = word[1];
      break;
    }
    read_word(word, record);
  }
  return record;
}

char connection_letter(const mbox_session& session) {
  return session.family == MailboxFamily::ax25 ? 'A' : 'T';
}

std::string full_line(const mbox_session& session) {
  std::string line =
      strprintf("%s %u M%d ", session.name.c_str(), static_cast<uint32_t>(pc::now()), session.lines_per_page);
  for (const Preference& preference : preferences) {
    // A flag that is off leaves a blank in place of its letter, so the columns stay aligned. The
    // blanks vanish again when the line is split into words.
    line += {session.flags.*preference.flag ? preference.letter : ' ', ' '};
  }
  return line + strprintf("-n%s -h%s -e%s C%c\n", session.personal_name.c_str(), session.home_bbs.c_str(),
                          session.email.c_str(), connection_letter(session));
}

void take_record(mbox_session& session, const UserRecord& record) {
  session.last_login = record.last_login;
  session.lines_per_page = record.lines_per_page.value_or(session.lines_per_page);
  for (const Preference& preference : preferences) {
    // Flags are overwritten, not merged: a letter missing from the line turns its flag off. Flags
    // outside the table, such as `bbs`, are left alone. The page length differs, as a line without
    // an M word leaves the session's own value.
    session.flags.*preference.flag = record.preferences.*preference.flag;
  }
  session.personal_name = record.personal_name;
  session.home_bbs = record.home_bbs;
  session.email = record.email;
}

/// `lines` is the file so far, if there is one.
void add_newcomer(mbox_session& session, const std::optional<Lines>& lines) {
  MailboxFlags& flags = session.flags;
  const bool node_in_prompt = lines ? mailbox_settings.nrid : flags.node_in_prompt;
  const bool line_mode = lines ? !mbox_telnet_capable(session) : flags.line_mode;
  // If the last line has no line end, the new entry would be joined to it, so one is put in first.
  const bool unfinished = lines && !lines->empty() && !lines->back().ends_with('\n');

  pc::File file = fopen_guarded(paths.UDefaults, "a");
  if (unfinished) file.put('\n');
  // The login time is 0 until `update_user_record` replaces this line with a full one. With 20
  // lines and only N set besides A, it reads "n0abc 0 M20 A   N   CT".
  file.printf("%s 0 M%d A %c %c %c C%c\n", session.name.c_str(), session.lines_per_page,
              flags.expert ? 'X' : ' ', node_in_prompt ? 'N' : ' ', line_mode ? 'P' : ' ',
              connection_letter(session));

  flags.area_in_prompt = true;
  if (mailbox_settings.nrid) flags.node_in_prompt = true;
}

void count_login(const std::string& name) {
  auto& users = past_users.latest_first;
  auto found = std::find_if(users.begin(), users.end(), [&](const auto& user) { return user->name == name; });
  if (found == users.end()) {
    // Callers choose their names, and must not use up the memory that the node works with.
    auto newcomer = heap_is_low() ? nullptr : heap_new<past_user>();
    if (!newcomer) return;
    newcomer->name = name;
    // Inserting may move the vector's storage, so `found` is taken anew from the result.
    found = users.insert(found, std::move(newcomer));
    ++past_users.count;
  }
  // Moves the entry to the front and shifts those before it back by one: a, b, c with c found
  // becomes c, a, b.
  std::rotate(users.begin(), found, found + 1);
  users.front()->time = secclock();
  ++users.front()->logins;
}

}  // namespace

std::optional<std::vector<UserRecord>> read_user_records() {
  const auto lines = read_lines();
  if (!lines) return std::nullopt;
  std::vector<UserRecord> records;
  for (const std::string& line : *lines) {
    // Blank lines are left out only here. `read_lines` keeps them, so a rewrite of the file does
    // not drop them.
    if (!trim(line).empty()) records.push_back(parse_record(line));
  }
  return records;
}

// Until another load sets `record_loaded`, `update_user_record` does nothing. The texts are
// cleared because `add_newcomer` does not touch them, and the next user's line would otherwise be
// saved with this user's name and e-mail address.
void forget_user_record(mbox_session& session) {
  session.record_loaded = false;
  session.last_login = 0;
  session.personal_name.clear();
  session.home_bbs.clear();
  session.email.clear();
}

void load_user_record(mbox_session& session) {
  count_login(session.name);
  if (session.flags.bbs) return;

  auto lines = read_lines();
  // The part that could not be read may hold this user's line, which must not be saved over.
  if (!lines && pc::file_info(paths.UDefaults)) return;
  // Set for a newcomer too, so that the short line appended below can be replaced by a full one
  // later.
  session.record_loaded = true;
  if (lines) {
    const auto line = find_line(*lines, session.name);
    if (line != lines->end()) return take_record(session, parse_record(*line));
  }
  add_newcomer(session, lines);
}

// The file is read afresh, because other sessions may have saved their lines since this login. The
// unchanged text goes to the backup first, and if that fails the users file is not touched. A line
// that has since disappeared is not added again.
void update_user_record(const mbox_session& session) {
  auto lines = session.record_loaded ? read_lines() : std::nullopt;
  if (!lines || !write_lines(paths.UDefbak, *lines)) return;
  const auto line = find_line(*lines, session.name);
  if (line == lines->end()) return;
  *line = full_line(session);
  write_lines(paths.UDefaults, *lines);
}

}  // namespace zorv
