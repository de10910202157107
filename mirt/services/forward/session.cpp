// The calling session, the body of "Mbox forwarding": it calls the partner as the connect line says,
// sends the script, waits for the partner's prompt, proposes and sends the mail, and then serves the
// partner's own.

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/forward/forward.h"
#include "mirt/services/forward/partner.h"

namespace mirt {
namespace {

constexpr uint16_t telnet_port = 23;
constexpr const char* node_identifier = "[MIRT-H$]\n";

/// `forward_connect_commands`: connects as the connect line says. The socket's number, whose reference
/// the caller takes over, or -1 after a failure, which is logged.
int forward_connect(Args argv, mbox_session* record) {
  if (argv.size() < 2 || argv[0].empty()) return -1;
  const char how = release::mirt4 ? to_lower(argv[0][0]) : argv[0][0];
  socket_address peer;
  if (how == 'a' || how == 'c') {
    if (argv.size() < 3) return -1;
    peer.family = sock_family::ax25;
    peer.iface = argv[1].substr(0, release::mirt4 ? 6 : 7);
    if (ax25_text_to_addr(peer.callsign, argv[2]) == -1) return -1;
  } else if (how == 't') {
    const uint32_t address = lookup_host_address(argv[1]);
    if (address == 0) return -1;
    peer.family = sock_family::internet;
    peer.address = address;
    peer.port = argv.size() > 2 ? static_cast<uint16_t>(string_to_long(argv[2])) : telnet_port;
  } else {
    return -1;
  }
  const int s = sock_create(peer.family, sock_kind::stream);
  if (s == -1) return -1;
  record->socket = s;
  sock_set_mode(s, sock_mode::ascii);
  if (sock_connect(s, &peer, 16) == 0) return s;
  const int error = sock_errno;
  const char* reason = sock_close_reason_text(s);
  log_event(-1, "MBOX forward failed: %s errno %d", reason ? reason : "", error);
  record->socket = -1;
  const Socket closing = Socket::adopt(s);
  return -1;
}

constexpr command_row<mbox_session> forward_connect_commands[] = {
    {"tcp", forward_connect},
    {"telnet", forward_connect},
    {"ax25", forward_connect},
    {"connect", forward_connect},
    {nullptr},
};

/// Runs the connect line: the linked socket, or none.
Socket forward_call(const std::string& connect_line, mbox_session& record) {
  int number = -1;
  if constexpr (release::mirt4) {
    // Any word with the first letter of a method, in either case, is that method.
    const auto words = split_command_line(connect_line);
    if (words && !words->empty() && !words->front().empty() &&
        std::string_view("tac").find(to_lower(words->front()[0])) != std::string_view::npos)
      number = forward_connect(*words, &record);
  } else {
    number = command_parse(forward_connect_commands, connect_line, &record);
  }
  // A blank line or a comment runs nothing and gives 0, which is no socket.
  return number > 0 ? Socket::adopt(number) : Socket();
}

void drop_queued_input(int s) {
  const bool before = sock_set_noblock(s, true);
  while (sock_get_raw_char(s) != -1) {
  }
  sock_set_noblock(s, before);
}

/// Sends the block's script and reads up to the partner's prompt, running its identifier line on the
/// way. False when there is no block for the partner now, or the link went down.
bool open_exchange(mbox_session& record, const std::string& partner) {
  const auto block = forward_file_open(partner);
  if (!block) return false;
  for (const std::string& line : block->script) out_printf("%s\n", line.c_str());
  out_flush();
  std::string line;
  for (;;) {
    if (partner_line(record, line) == -1) return false;
    if (line.starts_with('[')) {
      record.line = line;
      mbox_execute_line(record);
      record.state = mbox_state::forward;
      continue;
    }
    if (is_prompt(line)) return true;
  }
}

/// Our own identifier, to a partner that sent its own. False when the link went down.
bool identify(mbox_session& record) {
  out_put_string(node_identifier);
  out_flush();
  return await_prompt(record);
}

/// Hands the direction over and runs the partner's lines as mailbox commands, until its "***" ends the
/// exchange or the link goes down.
void serve_partner(mbox_session& record, int link) {
  out_put_string("F>\n");
  for (;;) {
    out_flush();
    if (mbox_getline(link, &record.line, partner_line_size, -1) <= 0) return;
    const line_result result = mbox_execute_line(record);
    record.state = mbox_state::forward;
    if (result == line_result::forwarding_done || result == line_result::end_session) return;
    out_put_string(release::mirt4 ? "F>\n" : ">\n");
  }
}

}  // namespace

void forward_session(const std::string& connect_line, const std::string& partner) {
  mbox_session* const record = new_mbox_session();
  if (!record) return;
  const RecordOwner owner{record};
  record->name = partner;
  record->state = mbox_state::trying;
  const Socket link = forward_call(connect_line, *record);
  if (!link) return;
  record->state = mbox_state::forward;
  sock_set_owner(link, current_process);
  const Redirection redirection(link, link);
  sock_set_flush_char(link, no_flush_char);

  if (!open_exchange(*record, partner)) return;
  drop_queued_input(link);
  const bool identified = record->sid_flags & sid_mailbox;
  if (identified && !identify(*record)) return;
  if (forward_all_areas({}, record) == -2) return;
  if (identified) serve_partner(*record, link);
  out_flush();
  mail_area_update(*record);
  if constexpr (!release::mirt4) sock_shutdown(link, 1);
}

}  // namespace mirt
