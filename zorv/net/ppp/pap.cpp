/*
 * Authenticates the two directions of a link independently. As the answering side it reacts to
 * packets: a peer's request is checked against the users and gets an Ack or a Nak. As the calling
 * side it runs a process with a console session, which asks for missing credentials, sends a
 * request and waits on `pap_data` until an answer or the timer clears `awaiting_answer`. Success
 * clears that direction's pending flag, and final failure closes LCP. The link can change during a
 * wait, so the process checks `in_charge` before it goes on.
 */
#include "zorv/net/ppp/pap.h"

#include "zorv/kernel/console/session.h"
#include "zorv/kernel/files/users.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/net/ppp/link.h"

namespace zorv {
namespace {

constexpr int client_stack_words = 512;
constexpr size_t longest_typed_word = 20;
constexpr uint32_t time_to_read_ms = 10'000;

/// A field is a length byte and that much text.
void append_field(Octets& bytes, std::string_view text) {
  text = text.substr(0, UINT8_MAX);
  bytes.push_back(static_cast<uint8_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// The length byte itself counts in the size, so a text of 3 needs 4 bytes: 3, b, o, b gives "bob",
// but 3, b, o gives nothing. What follows the field is left in `bytes` for the next call.
std::optional<std::string> take_field(Bytes& bytes) {
  if (bytes.empty() || bytes[0] >= bytes.size()) return std::nullopt;
  const Bytes field = bytes.subspan(1, bytes[0]);
  bytes = bytes.subspan(1 + field.size());
  return std::string(text_of(field));
}

Octets pap_make_request(ppp_machine& machine) {
  const PapData& pap = machine.link.pap_data;
  Octets fields;
  if (pap.username.empty() || pap.password.empty()) {
    ppp_machine_log(machine, "NULL username or password");
  } else {
    append_field(fields, pap.username);
    append_field(fields, pap.password);
  }
  return fields;
}

void give_up(ppp_control_block& link) {
  ppp_machine_log(link.pap, "Failed; close connection");
  ppp_machine_close(link.lcp);
}

// `pending` is one of the two flags tested below, so it is cleared first. The state becomes opened
// only when neither is pending, but the network phase is called for after either direction.
void direction_done(ppp_control_block& link, bool& pending) {
  ppp_machine_log(link.pap, "Open");
  pending = false;
  if (!link.pap_data.peer_pending && !link.pap_data.own_pending) link.pap.state = PppState::opened;
  ppp_enter_network_phase(link);
}

void wake_client(ppp_control_block& link) {
  timer_stop(link.pap.timer);
  // The client tests this flag again when it wakes, so it must be cleared before the signal.
  link.pap_data.awaiting_answer = false;
  proc_signal_event(&link.pap_data);
}

/// The name of a peer that may call.
std::optional<std::string> check_peer(ppp_control_block& link, Bytes fields) {
  const auto name = take_field(fields);
  const auto password = take_field(fields);
  const auto rights =
      name && password ? user_permissions_lookup(*name, *password, PermissionWord::pppperm) : std::nullopt;
  if (rights && (rights->permissions & ppp_permission::may_call)) return name;
  trace_log_line(
      link.iface,
      rights ? "PAP: no permission for PPP access: %s" : "PAP: username/password incorrect or not found: %s",
      name.value_or("").c_str());
  return std::nullopt;
}

void on_request(ppp_control_block& link, const PppPacket& request) {
  const auto name = check_peer(link, request.data);
  Octets message;
  append_field(message, name ? "Welcome" : "Invalid username or password");
  ppp_send_packet(link.pap, name ? PppCode::configure_ack : PppCode::configure_nak, request.id, message);
  if (name) {
    link.peer_id = *name;
    direction_done(link, link.pap_data.peer_pending);
  } else if (link.pap.retry_failure-- <= 0) {
    // With 5 failures allowed, the first five bad requests count down from 5 to 0 and the sixth
    // ends up here, after its Nak has been sent.
    give_up(link);
  }
}

void on_answer(ppp_control_block& link, const PppPacket& answer) {
  PapData& pap = link.pap_data;
  // An answer that nobody asked for must not wipe the configured name and password.
  if (!pap.own_pending) return;
  if (answer.id != link.pap.last_id) {
    if (!sock_is_over_limit(current_process->output))
      out_printf("id mismatch hdrid=%d, lastid=%d\n", answer.id, link.pap.last_id);
    return;
  }
  // The length byte and its text: a 7 followed by "Welcome" claims 8 bytes. An empty answer claims
  // 1, and so is reported as short.
  const size_t claimed = answer.data.empty() ? 1 : 1 + answer.data[0];
  const bool accepted = answer.code == PppCode::configure_ack;
  pap.message = answer.data.empty() ? "" : text_of(answer.data).substr(1, claimed - 1);
  if (link.trace) {
    trace_log_line(link.iface, "%s PPP/PAP %s %s: %s", link.iface.name.c_str(),
                   answer.data.size() < claimed   ? "Short"
                   : answer.data.size() > claimed ? "Long"
                                                  : "Valid",
                   accepted ? "Ack" : "Nak", pap.message.c_str());
  }
  // A short or long answer decides nothing. The timer is still running, and the client goes on
  // waiting for it or for a better answer.
  if (answer.data.size() != claimed) return;

  // A client that has gone back to its prompt has nothing more to ask.
  if (accepted && !pap.awaiting_answer) proc_alert(pap.process, wake::aborted);
  wake_client(link);
  if (accepted) return direction_done(link, pap.own_pending);
  // After a Nak `own_pending` is still set, and the empty fields make the client ask for both
  // again.
  pap.username.clear();
  pap.password.clear();
}

// Sends nothing itself. It wakes the client, which shows the message and sends again in its next
// round, or closes the link when no retries are left.
void pap_timeout(ppp_machine& machine) {
  machine.link.pap_data.message = machine.retry > 0 ? "Request timeout" : "Request retry exceeded";
  wake_client(machine.link);
  if (machine.retry > 0) return;
  ppp_machine_log(machine, "Request retry exceeded");
  give_up(machine.link);
}

/// The client process. During any of its waits the link can go down, be detached or get a new client.
class PapClient {
 public:
  explicit PapClient(Weak<ppp_control_block> link) : link_(std::move(link)) {}

  void pap_client_login() {
    if (!in_charge()) return;
    prefix_ = link_->iface.name + ": PPP/PAP  ";
    const Session session = session_create("PPP/PAP", SessionType::ppp_pap);
    if (!session) {
      out_put_string("Too many sessions\n");
      return;
    }
    while (in_charge() && link_->pap_data.own_pending && !station.shutting_down) {
      if (!get_credentials(*session) || !request()) return;
      // Copied, because the output may wait and the link can go away meanwhile.
      const std::string message = link_->pap_data.message;
      out_put_string((message.empty() ? "" : prefix_ + message + "\n") + "\n");
    }
    if (in_charge()) proc_sleep_ms(time_to_read_ms);
  }

 private:
  // `pap_down` empties `process` and `pap_client_start` puts a new one there, so an old client
  // learns that it is replaced even when the link still exists.
  bool in_charge() const { return link_ && link_->pap_data.process == current_process; }

  bool ask(const char* what, std::string PapData::*answer) {
    out_put_string(prefix_ + what);
    out_flush();
    std::string line;
    // Both the output above and the read can wait, so the hold on the link is checked before and
    // after the read.
    if (!in_charge() || sock_read_line(current_process->input, line, 256) == -1 || !in_charge()) return false;
    link_->pap_data.*answer = strip_eol(line).substr(0, longest_typed_word);
    return true;
  }

  bool get_credentials(session_entry& session) {
    if (!link_->pap_data.username.empty()) {
      out_put_string(prefix_ + "Username: " + link_->pap_data.username + "\n");
    } else if (!ask("Username: ", &PapData::username)) {
      return false;
    }
    if (in_charge() && !link_->pap_data.username.empty() && link_->pap_data.password.empty()) {
      session.echo = false;
      if (!ask("Password: ", &PapData::password)) return false;
      session.echo = true;
      out_put_char('\n');
    }
    return in_charge();
  }

  /// False when the client is to end quietly.
  bool request() {
    {
      const NoWait whole_event;
      // Set before the request goes out, so that clearing it on an answer is not undone here.
      link_->pap_data.awaiting_answer = link_->pap_data.own_pending;
      // With no retries left `ppp_send_request` would send nothing, and the client would wait for
      // an answer that cannot come. The timeout can also take PAP down, hence the second test of
      // `own_pending`.
      if (link_->pap_data.own_pending && link_->pap.retry <= 0) pap_timeout(link_->pap);
      if (link_->pap_data.own_pending) ppp_send_request(link_->pap);
    }
    while (in_charge() && link_->pap_data.awaiting_answer) {
      // An abort leaves `awaiting_answer` set unless a timeout or an answer cleared it first, and
      // so makes the result false.
      if (proc_wait_event(&link_->pap_data) == wake::aborted) break;
    }
    // The last timeout takes the link down too, and is still worth telling.
    return link_ && !link_->pap_data.awaiting_answer;
  }

  Weak<ppp_control_block> link_;
  std::string prefix_;
};

}  // namespace

const ppp_protocol_constants pap_constants = {
    .name = "Pap",
    .number = ppp_protocol::pap,
    .try_configure = 100,
    .try_failure = 5,
    .try_terminate = 0,
    .timeout = pap_timeout,
    .make_request = pap_make_request,
};

void pap_server_start(ppp_control_block& link) {
  link.pap.state = PppState::listen;
  link.pap.retry_failure = link.pap.try_failure;
  link.pap_data.peer_pending = true;
}

void pap_client_start(ppp_control_block& link) {
  link.pap.state = PppState::req_sent;
  link.pap.retry = link.pap.try_configure;
  // Set before the process exists, because its loop ends at once when nothing is pending.
  link.pap_data.own_pending = true;
  link.pap_data.process = proc_create(link.iface.name + " PAP", client_stack_words,
                                      [held = Weak(&link)] { PapClient(held).pap_client_login(); });
}

void pap_input(ppp_control_block& link, Packet bytes) {
  ++link.pap.packets_in;
  const auto packet = ppp_packet_decode(std::move(bytes));
  if (!packet) return ppp_machine_log(link.pap, "short authentication packet");
  const char* name = link.iface.name.c_str();
  if (link.trace > 1)
    trace_log_line(link.iface, "%s PPP/%s Recv,  option: %s", name, pap_constants.name,
                   ppp_packet_text(*packet).c_str());
  switch (packet->code) {
    case PppCode::configure_request: return on_request(link, *packet);
    case PppCode::configure_ack:
    case PppCode::configure_nak: return on_answer(link, *packet);
    default:
      if (link.trace)
        trace_log_line(link.iface, "%s PPP/Pap Unknown packet type: %d; dropping packet", name,
                       static_cast<int>(packet->code));
  }
}

void pap_down(ppp_control_block& link) {
  ppp_machine_log(link.pap, "Down");
  PapData& pap = link.pap_data;
  // `process` is emptied before the alert, so the client finds itself no longer in charge. Once
  // its own direction has succeeded it is not alerted: it is at most keeping its session open to
  // be read, and ends by itself.
  if (pap.own_pending) proc_alert(std::exchange(pap.process, nullptr), wake::aborted);
  timer_stop(link.pap.timer);
  pap.peer_pending = pap.own_pending = false;
  link.pap.state = PppState::closed;
}

}  // namespace zorv
