#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/socket_handle.h"
#include "mirt/net/ax25/frame.h"
#include "platform/drive.h"

/// The mailbox: the users who reach it over AX.25 and telnet, the record that each of them has, and
/// the settings that the console's `mbox` changes.
namespace mirt {

/// What a mailbox record is doing; `mbox status` shows their names.
enum class mbox_state : uint16_t { login, cmd, subj, data, revfwd, trying, forward, convers };

/// How the user came in.
enum : uint16_t { mbox_kind_telnet = 1, mbox_kind_ax25 = 3 };

/// SID flags: the peer sent a system identifier; it began with RLI; it has hierarchical addresses and
/// bulletin ids.
enum : uint16_t { sid_mailbox = 1, sid_rli = 2, sid_hierarchical = 4 };

/// Permission bits of the users file that only the mailbox reads.
enum : int { permit_kill_any = 4, permit_ax25_gateway = 8, permit_telnet_gateway = 0x10 };

/// The guest kinds.
enum : uint16_t { guest_none = 0, guest_bbs = 1, guest_any_password = 3 };

/// Control-Z, which ends the text of a message, typed or forwarded.
constexpr char ctrl_z = 26;

/// One message of the current area: where its "From " line starts in the working copy, its bytes
/// there, and its marks.
struct message_list_entry {
  uint32_t offset = 0;
  uint32_t size = 0;
  uint16_t flags = 0;
};

/// One user of the mailbox, or one forwarding session. Owned by the process that made it.
struct mbox_session {
  mbox_state state = mbox_state::login;
  std::string name;  ///< at most 19 characters, lower case
  Ax25Address user_address{};
  std::string to;
  std::string typed_to;
  std::string from;
  std::string bulletin_id;
  pc::File message_file;
  std::string line;  ///< the current input line, at most 127 characters
  int slot = 0;
  uint16_t sid_flags = 0;
  char type_letter = ' ';
  uint16_t kind = 0;
  uint16_t peer_family = 3;
  int socket = -1;
  int escape_char = 24;
  int permissions = 0;
  std::optional<std::string> path;  ///< from the users file; none for a user not in it
  std::string gateway_text;
  uint16_t current_message = 0;
  uint16_t message_count = 0;
  uint16_t unread_count = 0;
  uint16_t modified = 0;
  uint16_t read_started = 0;
  pc::File area_copy;
  std::vector<message_list_entry> message_list;  ///< entry 0 unused; room for `mbox_max_messages`
  std::string area;
  std::string area_label;
  int32_t area_size = 0;
  int32_t own_mail_size = 0;
  int bad_commands = 0;
  uint16_t guest = guest_none;
};

constexpr int mbox_slots = 10;

/// Each slot is empty or holds a live record.
extern std::array<Owned<mbox_session>, mbox_slots> mbox_sessions;

/// A record in the first free slot, its number set and the user count raised; null when all are taken.
mbox_session* new_mbox_session();

/// Closes what the record holds, empties its slot, frees it, kicks the mail queue and lowers the count.
/// May yield.
void free_mbox_session(mbox_session* record);

// The settings.
extern bool mbox_attended;
extern bool mbox_more;
extern uint16_t mbox_max_messages;
extern bool mbox_third_party;
extern std::optional<std::string> mbox_info_text;
extern std::optional<std::string> mbox_fnic_id;
extern std::optional<std::string> mbox_log_file;
extern std::string mbox_motd;
extern std::optional<std::string> mbox_remote_host;
extern std::optional<std::string> mbox_sysop_code;

/// "ctime[ peer] - MBOX text" to the mailbox log, if one is set and it opens. May wait, to report.
[[gnu::format(printf, 2, 3)]] void mbox_log(int socket, const char* format, ...);

/// `mbox subcommand ...`, `thirdparty [on|off]`, `setsysop code`.
int mbox_command(Args argv);
int thirdparty_command(Args argv);
int setsysop_command(Args argv);
/// Takes a code of five digits, not all 0; anything else leaves the code as it was.
void mbox_set_sysop_code(const std::string& code);

/// `remote` of `mbox` and the mailbox's `xr`.
int mbox_remote_command(Args argv, mbox_session* record);

/// `mbox user` and the mailbox's `user`.
int mbox_user_list(Args argv, mbox_session* record);

/// The listeners: `start ax25`, `start telnet [port]` and their stop rows.
int ax25_start(Args argv);
int ax25_stop(Args argv);
int telnet_start(Args argv);
int telnet_stop(Args argv);

/// The body of each "mbox" process; `kind` is `mbox_kind_telnet` or `mbox_kind_ax25`. May wait.
void mailbox_server(Socket user, uint16_t kind);

/// 0 logged in, -1 refused or the connection lost. May wait.
int mbox_login(mbox_session& record);

/// Reads a line into `buffer`, without its end, of at most `size` - 1 characters; a line that reaches
/// the limit just before its end takes that end with it. Returns the characters stored, -2 for the
/// escape character (-1 for none), -1 when the connection ended before any. `cut` tells that the line
/// filled the limit, so its rest, if it has one, is the next call's; `rest` that this is such a rest,
/// and no line of its own. A line that filled the limit exactly turns out whole when the next call
/// brings no rest. Null `buffer` gives 0. May wait.
int mbox_getline(int socket, std::string* buffer, size_t size, int escape, bool* cut = nullptr,
                 bool* rest = nullptr);

/// Writes a text that arrives through `mbox_getline` piece by piece, each line with its one line end: a
/// piece that filled the limit gets its end only once the next piece shows that no rest follows.
struct TextPieces {
  bool owed = false;
  /// False once the file has failed.
  bool write(pc::File& file, std::string_view piece, bool cut, bool rest);
  bool finish(pc::File& file);
};

/// What a command line came to: the session goes on, ends (after quit, or the sixth bad command in a
/// row), the command was unknown or short of arguments, its syntax was bad ("Bad syntax" to the user),
/// or a forwarding exchange is over.
enum class line_result { done, end_session, bad_command, bad_syntax, forwarding_done };

/// Runs the record's line as a command. May wait.
line_result mbox_execute_line(mbox_session& record);

/// Whether "/bbs.cfg" lists the name as it stands: a partner mailbox, greeted with the identifier.
bool is_partner(const std::string& name);

/// Throws away what the user has sent and the mailbox has not read, without waiting.
void mbox_drop_input(int s);

/// The node's name in prompts: the host name cut to 28 characters and at its first '.', upper case.
std::string mbox_node_name();

/// `bye` and `quit`.
int mbox_quit_command(Args argv, mbox_session* record);

}  // namespace mirt
