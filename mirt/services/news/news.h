#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/timer.h"
#include "platform/drive.h"

/// News: the spool of articles under the news directory, the NNTP server that reads and feeds it, and the
/// client that keeps it in step with news servers.
///
/// Article files hold the text itself. Whatever reads dotted text from a peer drops the first of two
/// leading dots, and whatever sends an article puts a '.' before every line that begins with one.
namespace mirt {

/// The `nntp` settings.
struct NntpSettings {
  uint16_t ihave = 0;  ///< 0 offer nothing, 1 the server's groups, 2 every group
  bool lzw = true;
  uint16_t maxclient = 3;
  uint16_t quiet = 0;
  bool autoconfig = true;
  bool posting = true;
  uint16_t lifetime = 180;  ///< days
  bool restriction = false;
  std::optional<std::string> user;
  std::optional<std::string> fullname;
  std::optional<std::string> hostname;  ///< the short name that Path lines begin with
  std::optional<std::string> organization;
  std::optional<std::string> reply_to;
  std::optional<std::string> signature;  ///< the path of the signature file
};
extern NntpSettings nntp_settings;

/// One conversation with the spool: a server connection, a poll, or a local poster.
struct nntp_session {
  int socket = 0;  ///< the peer; 0 for none
  bool debug = false;
  bool slave = false;
  uint32_t lowest = 0;
  uint32_t highest = 0;
  uint32_t current = 0;
  std::string since;                           ///< the poll's since-text, "yymmdd hhmmss"
  std::optional<std::string> group_directory;  ///< of the selected group
  std::optional<std::string> message_id;       ///< of the article being stored
  uint32_t server_address = 0;
  bool lost = false;     ///< the peer's connection ended
  bool closing = false;  ///< the peer said QUIT
};

/// A group, as storing and the commands look it up.
struct news_group {
  std::string name;
  std::string directory;
  uint32_t number = 0;
  bool created = false;  ///< numbering its first article made the group
};

/// Prepares the spool once per run: 0, or -1 after "Error in NNTP file system". Takes the short host name
/// from the host name while none is set.
int spool_init();

/// The short host name of Path lines.
std::string news_short_host();

/// Stores the article that the file holds from its start: 0 stored, in groups or junk; -1 when anything
/// could not be written, and then no history line names it. Takes the session's message-id.
int spool_store_article(pc::File& article, nntp_session& session);

/// Reads dotted text from the socket into the file, up to the line ".": 0, 1 when its first line was
/// empty (the rest is read and dropped all the same), -1 when the connection ended. A failed write shows
/// in the file's error state. May wait.
int spool_copy_body(pc::File& file, int socket);

/// 1 when a history line holds the message-id of the text, 0 when none does, -1 when the text has no
/// '<' or the history cannot be read.
int spool_history_has_id(std::string_view text);

/// The message-id of a line: from its first '<' to the first '>' after it, or to its end.
std::optional<std::string> message_id_of(std::string_view text);

/// Whether the id can head a history line and be asked for again: it holds no blank and no control
/// character.
bool message_id_usable(std::string_view id);

/// 0 when every required header is in the header part, else 1. Rewinds the file before and after.
int article_headers_missing(pc::File& file);

/// 1 and the directory filled in, 0 when the pointer file has no such group (case does not count), -1
/// when it cannot be read.
int spool_find_group(news_group& group);

/// Makes the group's directories, and with `write_pointer` its pointer line: 0 or -1.
int spool_add_group_dirs(std::string_view group, bool write_pointer);

/// Raises the group's highest number in the active file (case does not count), or creates the group
/// when it is new and may be. The new number, 0 when the group takes no article, -1 on failure, when the
/// active file is as it was. `group.name` becomes the active file's spelling, `group.number` the number.
int64_t spool_next_article_number(news_group& group);

/// Message-ids of the history newer than the text's date, in the groups of its patterns, into `output`,
/// which is rewound: 1 some, 0 none, -1 syntax or file error, -2 pattern refused, -3 date too old.
/// Yields after every history line.
int spool_list_new_items(std::string_view arguments, nntp_session& session, pc::File& output, bool enforce);

/// The oldest date that the lifetime still takes, on the scale of `parse_stamp_time`.
std::time_t spool_oldest_fresh();

/// Calendar times, 0 for a date that cannot be read.
std::time_t parse_article_date(std::string_view text);
std::time_t parse_stamp_time(std::string_view text);

/// "yymmdd hhmmss" of the broken-down time, the year in two digits.
std::string format_stamp(const std::tm& time);

/// Case counts; '*' stands for any run of characters.
bool news_pattern_match(std::string_view pattern, std::string_view name);

/// Every name against every pattern in order: a match of "!pattern" sets the result to 0, of any other
/// pattern to 1. Patterns and names are lists joined by ','.
bool news_lists_match(bool initial, std::string_view patterns, std::string_view names);

/// Posts a mail to the group that the recipient "!group" names. 0 or -1. May wait.
int nntp_complete_headers(pc::File& message, std::string_view sender, std::string_view recipient);

/// The line up to its first CR or LF.
std::string_view strip_eol(std::string_view line);

/// True when the line holds no letter, digit or !@#$%^&*()_+=<>,./?~`[]{}|.
bool line_is_blank(std::string_view line);

/// Finds the article by the message-id in the text. Without `peer` it is sent (after the 220 line when
/// `status`): 1 sent, 0 not found, -1 error; the 501 and 430 lines go only to a reader, with `status`.
/// With `peer`: 1 when it may be offered to that peer, else 0. May wait.
int news_send_article(std::string_view text, nntp_session& session, bool status, const char* peer);

/// The server on one connection. May wait.
void nntp_server(int socket);

/// `start nntp [port]`, `stop nntp`.
int nntp_start(Args argv);
int nntp_stop(Args argv);

/// The reply code of the peer, skipping empty lines and those that begin with '1'; -1 for a code of 500
/// or more, or a lost connection, which also sets `session.lost`. May wait.
int nntp_reply_read(nntp_session& session);

/// The text after the server's name on its poll line, the file at that line's start; none, the file at
/// its end, when it has no line. The whole first word is compared, case aside.
std::optional<std::string> nntp_poll_find_server(std::string_view name, pc::File& poll);

/// Whether a poll may start at `now`, all three as hour * 100 + minute. A window that ends before it
/// starts runs over midnight; without one (-1, -1) it is always open.
bool nntp_window_open(int start, int end, int now);

/// `nntp add|drop|kick|list`.
int nntp_add_command(Args argv);
int nntp_drop_command(Args argv);
int nntp_kick_command(Args argv);
int nntp_list_command(Args argv);

/// `nntp ...`
int nntp_command(Args argv);

}  // namespace mirt
