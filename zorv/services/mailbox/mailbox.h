#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/kernel/core/heap.h"
#include "zorv/kernel/core/process.h"
#include "zorv/net/ax25/callsign.h"
#include "zorv/services/mailbox/current_area.h"

/// Mailbox sessions. Each belongs to one process: a user's server, or a call to a forwarding partner.
/// Its commands may keep a plain reference across waits; every other process holds a `Weak`.
namespace zorv {

/// The mailbox's bits in the permission number of the users file.
namespace privilege {
constexpr uint32_t kill_others = 0x4;
constexpr uint32_t ax25_gateway = 0x8;
constexpr uint32_t telnet_gateway = 0x10;
constexpr uint32_t netrom_gateway = 0x20;
constexpr uint32_t sysop = 0x40;
constexpr uint32_t excluded = 0x80;
constexpr uint32_t no_send = 0x400;
constexpr uint32_t no_read = 0x800;
constexpr uint32_t no_third_party = 0x1000;
constexpr uint32_t bbs = 0x2000;
constexpr uint32_t expert = 0x4000;
constexpr uint32_t no_convers = 0x8000;
constexpr uint32_t no_escape = 0x10000;
constexpr uint32_t no_lists = 0x20000;  ///< of routes, stations heard and ports
constexpr uint32_t no_linked_to = 0x40000;
constexpr uint32_t no_last_read = 0x80000;
}  // namespace privilege

struct MailboxFlags {
  bool bbs = false;  ///< a program, not a person: it sent a system identifier, or has the privilege

  // From the partner's system identifier.
  bool rli_peer = false;
  bool f_option_peer = false;
  bool hierarchical = false;  ///< features "h" and "$": long addresses, and bulletin IDs
  bool message_ids = false;   ///< feature "m": every message may have an ID

  // The user's preferences.
  bool expert = false;
  bool area_in_prompt = false;
  bool node_in_prompt = false;
  bool reply_to = false;
  bool line_mode = false;  ///< never ask for a single key
};

enum class MailboxState {
  logging_in,
  idle,
  sending_subject,
  sending_text,
  reverse_forwarding,
  attempting_forward,
  forwarding,
  gateway,
  reading,
  uploading,
  downloading,
  convers,
  chatting,
  listing_files,
  sysop_challenge,
  sysop,
};

/// How the user came in.
enum class MailboxFamily { tcp, ax25, local };

/// Where the negotiation with a telnet client stands. Options from 64 up are ignored.
struct TelnetOptions {
  static constexpr int count = 64;
  std::bitset<count> on;
  std::bitset<count> settled;

  void settle(size_t option, bool value) {
    on[option] = value;
    settled[option] = true;
  }
  bool is(size_t option, bool value) const { return settled[option] && on[option] == value; }
};

constexpr size_t longest_login_name = 20;
constexpr size_t longest_mailbox_line = 127;

struct mbox_session {
  mbox_session();
  mbox_session(const mbox_session&) = delete;

  /// Leaves the list, and writes the area back if that needs no wait.
  ~mbox_session();

  MailboxState state = MailboxState::logging_in;
  MailboxFamily family = MailboxFamily::tcp;
  Socket socket;  ///< none once the operator has reset the session
  Weak<process_record> process;
  bool telnet = false;  ///< byte 255 begins a telnet command; false on calls to forwarding partners
  TelnetOptions telnet_options;

  std::string name;  ///< in lower case and without SSID, for a user
  Callsign call{};
  uint32_t privileges = 0;
  std::string granted_paths;
  MailboxFlags flags;

  // From the users database; a text is empty when it is not known.
  bool record_loaded = false;
  std::string personal_name;
  std::string home_bbs;
  std::string email;
  uint32_t last_login = 0;
  int lines_per_page = 20;  ///< 0 is no paging

  std::string line;             ///< the last one read, without its end
  bool line_continues = false;  ///< it is the rest of one that was too long
  bool line_broken = false;     ///< it was too long, and its rest comes next
  bool input_ended = false;     ///< for good, so that a command's time-out ends the session too
  char option = ' ';            ///< the second letter of a command such as "LM", in upper case

  char escape = 'T' - '@';
  std::string gateway_text;  ///< sent first on the next onward connection

  CurrentArea area;
  Anchor anchor;

  /// Whether it has any of those `privilege` bits.
  bool has(uint32_t privilege_bits) const { return privileges & privilege_bits; }
  bool is_sysop() const { return has(privilege::sysop); }

  /// Then a program is at the other end, and is neither told nor asked anything meant for a person.
  bool is_forwarding() const {
    return state == MailboxState::reverse_forwarding || state == MailboxState::attempting_forward ||
           state == MailboxState::forwarding;
  }
};

/// A session of the running process, at the end of the list; null at `mbox maxusers` or when memory is
/// short. Dropping it ends it at once.
Owned<mbox_session> new_mbox_session();

/// Ends a session on a connection in good order: lets the output drain, takes the connection from the
/// process's input and output, and writes the area back. May wait.
void free_mbox_session(Owned<mbox_session> session);

/// Oldest first. Skip the entries that have turned null during a wait.
std::vector<Weak<mbox_session>> mbox_sessions();

/// The first session of that name, in either case; or null.
mbox_session* find_mbox_session(std::string_view name);

/// Since start-up, for `mbox mailstats`.
struct MailboxCounters {
  int logins = 0;
  int sent = 0;  ///< by users
  int read = 0;
  int received = 0;  ///< from other mailboxes
  int forwarded = 0;
};
inline MailboxCounters mbox_counters;

/// The server's process. The connection may be TCP, AX.25 or local.
void mailbox_server(Socket connection);
constexpr const char* mailbox_process_name = "MBOX Server";
constexpr int mailbox_stack_words = 2048;

/// The line by which this mailbox tells another what it is and can do.
std::string mbox_own_sid();

enum class LineInput {
  line,
  escape,  ///< the escape character ended the line; what came before it is there all the same
  ended,   ///< the link is gone or was idle for too long; the line is empty
};

/// Flushes the output and reads `session.line`, with editing and telnet negotiation. May wait.
LineInput mbox_getline(mbox_session& session);

/// How a user ends a message or an upload, and whether the line that was just read does so.
constexpr const char* end_of_text_help = "End with /EX or ^Z in first column (^A aborts):\n";
constexpr char control_z = 26;
bool line_ends_text(const mbox_session& session);
bool line_aborts_text(const mbox_session& session);

/// Whether only the end was left of a line that filled the buffer, so that it is no line of its own.
bool line_is_empty_rest(const mbox_session& session);

/// Whether the user can be asked for a single key.
inline bool mbox_telnet_capable(const mbox_session& session) {
  return session.telnet && !session.flags.line_mode;
}

/// What a command returns, besides 0. Any other value counts as 0.
namespace mbox_result {
constexpr int bad_syntax = 1;
constexpr int leave = -2;
}  // namespace mbox_result

/// Runs `session.line`, which must have no line end, as a command; a partner's system identifier is one.
/// The answer goes to the process's output. Returns the handler's result, or -1 for an unknown command.
/// May wait.
int mbox_parse_command(mbox_session& session);

/// Says "Permission denied." and returns 0, for a command to return. May wait.
int deny_permission();

}  // namespace zorv
