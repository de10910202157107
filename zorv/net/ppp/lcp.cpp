/*
 * Supplies what is particular to LCP to the option templates and to the state machine. The static
 * functions tell the templates how an option is encoded, which wanted options have dropped out,
 * and whether a received value will do. The hooks gathered in `lcp_constants` are called by the
 * machine as its state changes, and they lead the link through its phases: establishment,
 * authentication with PAP where either side needs it, the network phase for IPCP, and termination.
 */
#include "zorv/net/ppp/lcp.h"

#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/text/text.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/net/ppp/link.h"

namespace zorv {

// These three are found by the templates of options.h.

static Octets option_value(const LcpOptions& options, int type) {
  Octets value;
  if (type == lcp_option::mru) append_big_endian(value, options.mru);
  if (type == lcp_option::accm) append_big_endian(value, options.accm);
  if (type == lcp_option::authentication) append_big_endian(value, options.authentication);
  if (type == lcp_option::magic) append_big_endian(value, options.magic);
  return value;
}

static uint16_t missing_options(const LcpSide& side) { return side.want.negotiate & ~side.work.negotiate; }

/// Stores the nearest value that is acceptable, which is a Nak when it is not the one received.
static std::optional<PppCode> check_option(LcpData& data, LcpSide& side, const PppOption& option) {
  // From here on `value` can be read without further checks, as it has at least the bytes that our
  // own encoding takes: 2 for the MRU, 4 for the magic number, none for PFC.
  if (option.value.size() < option_value(side.work, option.type).size()) return std::nullopt;
  const bool request = &side == &data.remote;
  const uint8_t* value = option.value.data();
  LcpOptions& work = side.work;
  switch (option.type) {
    case lcp_option::mru:
      work.mru = std::clamp(get_be16(value), ppp_smallest_mru,
                            request && side.wants(option.type) ? side.want.mru : ppp_largest_mru);
      break;
    case lcp_option::accm:
      // The masks are joined, so that neither end loses a character that it wants escaped: if the
      // peer asks for 0 and we want 0x000a0000, the latter is stored and the result is a Nak.
      work.accm = get_be32(value) | (request && !side.wants(option.type) ? 0 : side.want.accm);
      break;
    case lcp_option::authentication: work.authentication = ppp_protocol::pap; break;
    case lcp_option::magic: {
      // Our own number coming back means that the line is looped.
      const uint32_t magic = get_be32(value);
      // The addend is at least 1, so even at tick 0 the stored number differs from the one
      // received.
      work.magic = magic == 0 || magic == data.local.work.magic ? magic + std::max(elapsed_ticks, 1u) : magic;
      break;
    }
    case lcp_option::pfc:
    case lcp_option::acfc: break;
    default: return PppCode::configure_reject;
  }
  const Octets stored = option_value(work, option.type);
  return std::equal(stored.begin(), stored.end(), value) ? PppCode::configure_ack : PppCode::configure_nak;
}

namespace {

void lcp_reset(ppp_control_block& link) {
  LcpSide& local = link.lcp_data.local;
  // The wanted number itself moves on with the clock, so that a new negotiation does not simply
  // repeat the last one's.
  if (local.wants(lcp_option::magic)) local.want.magic += elapsed_ticks;
  link.lcp_data.reset();
}

/// What the operator wants counts even when the peer has rejected it, or that would be the way in.
bool needs_pap(const LcpSide& side) {
  return side.wants(lcp_option::authentication) || side.uses(lcp_option::authentication);
}

void lcp_opening(ppp_control_block& link) {
  const LcpSide& remote = link.lcp_data.remote;
  const uint16_t mtu = remote.uses(lcp_option::mru) ? remote.work.mru : ppp_default_mru;
  if (std::exchange(link.iface.mtu, mtu) != mtu && link.trace > 1) {
    trace_log_line(link.iface, "    Set new MTU for outgoing packets: %d", mtu);
  }
  // The phase has to be set first, because `ppp_enter_network_phase` goes on only from
  // authentication. That call comes last, once PAP has been started where it is needed; with no
  // PAP on either side IPCP starts at once.
  link.phase = PppPhase::authentication;
  link.peer_id.clear();
  ipcp_forget_caller(link);
  if (needs_pap(link.lcp_data.local)) pap_server_start(link);
  if (needs_pap(remote)) pap_client_start(link);
  ppp_enter_network_phase(link);
}

void lcp_closing(ppp_control_block& link) {
  link.phase = PppPhase::termination;
  ppp_machine_down(link.ipcp);
  pap_down(link);
}

}  // namespace

const ppp_protocol_constants lcp_constants = {
    .name = "Lcp",
    .number = ppp_protocol::lcp,
    .try_configure = 20,
    .try_failure = 10,
    .try_terminate = 10,
    .timeout = ppp_machine_timeout,
    .make_request = [](ppp_machine& machine) { return make_request(machine.link.lcp_data); },
    .check_request =
        [](ppp_machine& machine, const PppPacket& request) {
          return answer_request(machine, machine.link.lcp_data, request);
        },
    .check_reply = [](ppp_machine& machine,
                      const PppPacket& reply) { return take_reply(machine.link.lcp_data, reply); },
    .reset = lcp_reset,
    .starting = [](ppp_control_block& link) { link.phase = PppPhase::establishment; },
    .opening = lcp_opening,
    .closing = lcp_closing,
    .stopping = [](ppp_control_block& link) { link.iface.ioctl(link.iface, DriverParam::down, 0); },
};

}  // namespace zorv
