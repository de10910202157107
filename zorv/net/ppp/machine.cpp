/*
 * Runs the negotiation that PPP's control protocols share, one `ppp_machine` for each protocol of
 * a link. Events come in as start, down, close, a timeout or a received packet; each acts
 * according to the machine's state and may send a packet, which leaves through `ppp_send_packet`.
 * What differs between protocols is behind the hooks of `machine.protocol`, which also tell the
 * layers above and below when this one opens or closes. Requests are repeated by the timer until
 * the tries in `retry` are used up, and `ppp_machine_reset` fills them up again.
 */
#include "zorv/net/ppp/machine.h"

#include "zorv/kernel/text/text.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/net/ppp/link.h"
#include "zorv/net/ppp/ppp.h"

namespace zorv {
namespace {

using enum PppState;
using enum PppCode;

constexpr size_t header_length = 4;
constexpr size_t magic_length = 4;
constexpr uint32_t restart_ms = 3000;

Octets ppp_packet_encode(const PppPacket& packet) {
  Octets bytes(header_length + packet.data.size());
  bytes[0] = static_cast<uint8_t>(packet.code);
  bytes[1] = packet.id;
  // The length covers the header too, so 6 bytes of data give 10. `put_be16` returns the place
  // after the field, which is where the data goes.
  std::copy(packet.data.begin(), packet.data.end(), put_be16(&bytes[2], static_cast<uint16_t>(bytes.size())));
  return bytes;
}

/// At any trace level.
void complain(const ppp_machine& machine, const std::string& text) {
  trace_log_line(machine.link.iface, "%s PPP/%s %s", machine.link.iface.name.c_str(), machine.protocol.name,
                 text.c_str());
}

// Each configure or terminate request spends one try and restarts the timer that would repeat it.
// With no try left nothing is sent and the timer is left alone, so the senders need no check of
// their own.
bool take_retry(ppp_machine& machine) {
  if (machine.retry <= 0) return false;
  --machine.retry;
  timer_start(machine.timer);
  return true;
}

void send_terminate_request(ppp_machine& machine) {
  if (take_retry(machine)) ppp_send_packet(machine, terminate_request, 0);
}

void request_again(ppp_machine& machine) {
  ppp_send_request(machine);
  machine.state = req_sent;
}

bool is_negotiating(const ppp_machine& machine) {
  return machine.state == req_sent || machine.state == ack_rcvd || machine.state == ack_sent;
}

bool is_idle(const ppp_machine& machine) { return machine.state == closed || machine.state == listen; }

void this_layer_up(ppp_machine& machine) {
  ppp_machine_log(machine, "Opened");
  timer_stop(machine.timer);
  // The hook runs before the state becomes Opened, so whatever it starts, such as IPCP after LCP,
  // still finds this machine in its old state.
  machine.protocol.opening(machine.link);
  machine.state = opened;
}

/// Whatever takes a machine out of Opened must do this, or the layers above would stay open.
void this_layer_down(ppp_machine& machine) {
  if (machine.state == opened) machine.protocol.closing(machine.link);
}

void finish(ppp_machine& machine) {
  this_layer_down(machine);
  machine.protocol.stopping(machine.link);
  ppp_machine_reset(machine);
}

void on_configure_request(ppp_machine& machine, const PppPacket& packet) {
  switch (machine.state) {
    case closed: return ppp_send_packet(machine, terminate_ack, packet.id);
    case term_sent: return;
    case ack_rcvd:
      // The peer's Ack is already here, so a request that we can accept opens the layer. Otherwise
      // the state stays and the timer starts afresh, to give the peer time for another request.
      return machine.protocol.check_request(machine, packet) ? this_layer_up(machine)
                                                             : timer_start(machine.timer);
    case opened:
      this_layer_down(machine);
      // Fills up the tries, so that the request sent below begins a full negotiation. Ours goes
      // out before the peer's is answered.
      ppp_machine_reset(machine);
      [[fallthrough]];
    case listen:
      machine.protocol.starting(machine.link);
      ppp_send_request(machine);
      [[fallthrough]];
    // The latest answer alone decides: a further request that we refuse takes the machine from Ack
    // Sent back to Req Sent.
    default: machine.state = machine.protocol.check_request(machine, packet) ? ack_sent : req_sent;
  }
}

void on_configure_reply(ppp_machine& machine, const PppPacket& packet) {
  switch (machine.state) {
    case closed:
    case listen: return ppp_send_packet(machine, terminate_ack, packet.id);
    case term_sent: return;
    case opened:
      this_layer_down(machine);
      machine.protocol.starting(machine.link);
      ppp_machine_reset(machine);
      [[fallthrough]];
    case ack_rcvd: return request_again(machine);
    default:
      // A reply counts only for the latest request: once it has been repeated with id 8, an Ack
      // for id 7 is ignored.
      if (packet.id != machine.last_id || !machine.protocol.check_reply(machine, packet)) return;
      // A Nak or Reject leads to a new request without a change of state, so an Ack that we have
      // sent remains good.
      if (packet.code != configure_ack) return ppp_send_request(machine);
      if (machine.state == ack_sent) return this_layer_up(machine);
      machine.state = ack_rcvd;
  }
}

void on_terminate_request(ppp_machine& machine, const PppPacket& packet) {
  ppp_machine_log(machine, "Peer requested Termination");
  if (is_negotiating(machine)) machine.state = req_sent;
  // The Ack has to go out before `finish`, whose stopping hook takes the interface down in LCP's
  // case.
  ppp_send_packet(machine, terminate_ack, packet.id);
  if (machine.state == opened) finish(machine);
}

void on_terminate_ack(ppp_machine& machine) {
  if (is_negotiating(machine)) {
    machine.state = req_sent;
  } else if (machine.state == opened) {
    ppp_machine_log(machine, "Terminated unexpectly");
    this_layer_down(machine);
    ppp_machine_reset(machine);
    request_again(machine);
  } else if (machine.state == term_sent) {
    timer_stop(machine.timer);
    ppp_machine_log(machine, "Terminated");
    finish(machine);
  }
}

void on_echo_request(ppp_machine& machine, const PppPacket& packet) {
  if (is_idle(machine)) return ppp_send_packet(machine, terminate_ack, packet.id);
  if (machine.state != opened) return;
  Octets answer = packet.data;
  // The first four bytes become our magic number and the rest is echoed: a request with 10 bytes
  // gets 10 back, an empty one gets 4.
  answer.resize(std::max(answer.size(), magic_length));
  put_be32(answer.data(), machine.link.lcp_data.local.work.magic);
  ppp_send_packet(machine, echo_reply, packet.id, answer);
}

void on_unknown_code(ppp_machine& machine, const PppPacket& packet) {
  complain(machine, strprintf("Unknown packet type: %d; Sending Code Reject", static_cast<int>(packet.code)));
  ppp_send_packet(machine, code_reject, packet.id, ppp_packet_encode(packet));
  this_layer_down(machine);
  if (is_negotiating(machine) || machine.state == opened) machine.state = listen;
}

}  // namespace

std::optional<PppPacket> ppp_packet_decode(Packet packet) {
  const auto header = buf_pull<header_length>(packet);
  if (!header) return std::nullopt;
  const size_t length = get_be16(&(*header)[2]);
  // The first test keeps the subtraction from wrapping. A length of 12 needs 8 bytes after the
  // header: if 20 follow, the last 12 are padding and are trimmed below; if 7 follow, the packet
  // is refused.
  if (length < header_length || length - header_length > packet.length()) return std::nullopt;
  buf_trim(packet, length - header_length);
  return PppPacket{static_cast<PppCode>((*header)[0]), (*header)[1], buf_to_data(packet)};
}

std::string ppp_packet_text(const PppPacket& packet) {
  constexpr const char* names[] = {
      "0",          "Config Req",  "Config Ack",      "Config Nak",   "Config Reject", "Termin Req",
      "Termin Ack", "Code Reject", "Protocol Reject", "Echo Request", "Echo Reply",    "Discard Request"};
  const auto code = static_cast<size_t>(packet.code);
  return strprintf("%s, id: %d, len: %zu",
                   code < std::size(names) ? names[code] : std::to_string(code).c_str(), packet.id,
                   header_length + packet.data.size());
}

void ppp_machine_log(const ppp_machine& machine, const std::string& message) {
  constexpr const char* states[] = {"Closed",   "Listen", "Req Sent", "Ack Rcvd",
                                    "Ack Sent", "Opened", "TermSent"};
  if (machine.link.trace > 1)
    complain(machine, strprintf("%-8s; %s", states[static_cast<int>(machine.state)], message.c_str()));
}

// The timer's function holds `this`, so a machine must stay where it was built. No hook is called
// here, as the link is itself still being constructed; a first `ppp_machine_reset` settles the
// state and the tries.
ppp_machine::ppp_machine(ppp_control_block& owner, const ppp_protocol_constants& constants)
    : link(owner),
      protocol(constants),
      timer([this] {
        const NoWait whole_event;
        ppp_machine_log(*this, "Timeout");
        protocol.timeout(*this);
      }),
      try_configure(constants.try_configure),
      try_failure(constants.try_failure),
      try_terminate(constants.try_terminate) {
  timer_set_ms(timer, restart_ms);
}

void ppp_send_packet(ppp_machine& machine, PppCode code, uint8_t id, Bytes data) {
  // These ignore the caller's id and take the next one from the counter that the link's protocols
  // share, which wraps from 255 to 0. Requests are also remembered in `last_id`, so that replies
  // can be matched; a Protocol Reject is not.
  if (code == configure_request || code == terminate_request) id = machine.last_id = machine.link.id++;
  if (code == protocol_reject) id = machine.link.id++;
  const PppPacket packet{code, id, Octets(data.begin(), data.end())};
  ppp_machine_log(machine, "Sending " + ppp_packet_text(packet));
  ++machine.packets_out;
  ppp_send_protocol(machine.link.iface, {}, {}, machine.protocol.number,
                    buf_from_data(ppp_packet_encode(packet)));
}

void ppp_send_request(ppp_machine& machine) {
  if (take_retry(machine))
    ppp_send_packet(machine, configure_request, 0, machine.protocol.make_request(machine));
}

// Tells no other layer, so a caller that leaves Opened has to call `this_layer_down` first, while
// the state still shows it.
void ppp_machine_reset(ppp_machine& machine) {
  machine.state = machine.mode == PppOpenMode::none ? closed : listen;
  machine.retry = machine.try_configure;
  machine.retry_failure = machine.try_failure;
  machine.protocol.reset(machine.link);
}

void ppp_machine_start(ppp_machine& machine) {
  ppp_machine_log(machine, "Start");
  if (machine.mode == PppOpenMode::none || !(is_idle(machine) || machine.state == term_sent)) return;
  machine.protocol.starting(machine.link);
  ppp_machine_reset(machine);
  if (machine.mode == PppOpenMode::active) request_again(machine);
}

// For a lower layer that has gone: no Terminate Request is sent, as it could not arrive, and
// unlike in `finish` the stopping hook is not called.
void ppp_machine_down(ppp_machine& machine) {
  ppp_machine_log(machine, "Down");
  if (is_idle(machine)) return;
  timer_stop(machine.timer);
  this_layer_down(machine);
  ppp_machine_reset(machine);
}

void ppp_machine_close(ppp_machine& machine) {
  ppp_machine_log(machine, "Close");
  if (is_idle(machine)) machine.state = closed;
  if (machine.state == closed || machine.state == term_sent) return;
  this_layer_down(machine);
  // A peer that has had no Ack from us is not told; the running timer then ends it.
  machine.retry = machine.state == ack_sent || machine.state == opened ? machine.try_terminate : 0;
  // Opening had stopped the timer, and this starts it again. With LCP's 10 tries, 9 are left for
  // repeats.
  send_terminate_request(machine);
  machine.state = term_sent;
}

void ppp_machine_timeout(ppp_machine& machine) {
  if (machine.state == term_sent) {
    if (machine.retry > 0) return send_terminate_request(machine);
    ppp_machine_log(machine, "Terminate retry exceeded");
    finish(machine);
  } else if (is_negotiating(machine) && machine.retry > 0) {
    ppp_send_request(machine);
    // The repeat has a new id, so the Ack to the earlier request no longer counts.
    if (machine.state == ack_rcvd) machine.state = req_sent;
  } else if (is_negotiating(machine)) {
    ppp_machine_log(machine, "Request retry exceeded");
    // Unless the mode is none this leads to Listen, where the peer can still begin. With LCP's 20
    // tries at 3000 ms, a machine that gets no answer is here after a minute.
    ppp_machine_reset(machine);
  }
}

void ppp_machine_input(ppp_machine& machine, Packet bytes) {
  ++machine.packets_in;
  const auto packet = ppp_packet_decode(std::move(bytes));
  if (!packet) return ppp_machine_log(machine, "short configuration packet");
  ppp_machine_log(machine, "Processing " + ppp_packet_text(*packet));
  switch (packet->code) {
    case configure_request:
    case configure_ack:
    case configure_nak:
    case configure_reject:
      // A list that cannot be parsed is dropped before it can change the state.
      if (!parse_options(packet->data)) return;
      return packet->code == configure_request ? on_configure_request(machine, *packet)
                                               : on_configure_reply(machine, *packet);
    case terminate_request: return on_terminate_request(machine, *packet);
    case terminate_ack: return on_terminate_ack(machine);
    case code_reject:
      complain(machine, "Code Reject; indicates faulty implementation");
      return finish(machine);
    case protocol_reject: return complain(machine, "Protocol Reject; please do not use this protocol");
    case echo_request: return on_echo_request(machine, *packet);
    case echo_reply:
    case discard_request:
    case reserved: return;
    default: return on_unknown_code(machine, *packet);
  }
}

}  // namespace zorv
