#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorv/kernel/core/packet.h"
#include "zorv/kernel/core/timer.h"

/// The negotiation machine (RFC 1661, section 4), which knows nothing of options: LCP and IPCP plug theirs
/// in, and PAP borrows its timer and its sending. No event waits, so the link cannot go away inside one.
namespace zorv {

struct ppp_control_block;
struct ppp_machine;

using Octets = std::vector<uint8_t>;

enum class PppCode : uint8_t {
  configure_request = 1,
  configure_ack,
  configure_nak,
  configure_reject,
  terminate_request,
  terminate_ack,
  code_reject,
  protocol_reject,
  echo_request,
  echo_reply,
  discard_request,
  reserved,
};

struct PppPacket {
  PppCode code;
  uint8_t id = 0;
  Octets data;
};

/// Nothing when it is too short for a header, or for the length that it claims.
std::optional<PppPacket> ppp_packet_decode(Packet packet);

/// "Config Req, id: 1, len: 4"
std::string ppp_packet_text(const PppPacket& packet);

enum class PppState { closed, listen, req_sent, ack_rcvd, ack_sent, opened, term_sent };

/// What the operator wants of a protocol: nothing, to answer the peer, or to begin.
enum class PppOpenMode { none, passive, active };

struct ppp_protocol_constants {
  using Action = void (*)(ppp_control_block&);
  static void nothing(ppp_control_block&) {}

  const char* name;
  uint16_t number;
  int try_configure;
  int try_failure;
  int try_terminate;
  void (*timeout)(ppp_machine&);
  Octets (*make_request)(ppp_machine&);

  /// Answers the request. True when that was an Ack.
  bool (*check_request)(ppp_machine&, const PppPacket&) = nullptr;
  /// Takes an Ack, a Nak or a Reject of our request. False when it is not acceptable.
  bool (*check_reply)(ppp_machine&, const PppPacket&) = nullptr;

  Action reset = nothing;
  Action starting = nothing;
  Action opening = nothing;   ///< this layer is up
  Action closing = nothing;   ///< and down again
  Action stopping = nothing;  ///< it has finished with the layer below
};

struct ppp_machine {
  ppp_machine(ppp_control_block& owner, const ppp_protocol_constants& constants);

  ppp_control_block& link;
  const ppp_protocol_constants& protocol;
  PppState state = PppState::closed;
  PppOpenMode mode = PppOpenMode::none;
  uint8_t last_id = 0;  ///< of the request whose answer is awaited
  timer_record timer;

  int try_configure;
  int try_failure;
  int try_terminate;
  int retry = 0;          ///< requests left
  int retry_failure = 0;  ///< Naks left

  uint16_t packets_in = 0;
  uint16_t packets_out = 0;
};

void ppp_machine_reset(ppp_machine& machine);
void ppp_machine_start(ppp_machine& machine);
void ppp_machine_down(ppp_machine& machine);
void ppp_machine_close(ppp_machine& machine);
void ppp_machine_timeout(ppp_machine& machine);
void ppp_machine_input(ppp_machine& machine, Packet packet);

/// `id` is for answers; a request takes the link's next one.
void ppp_send_packet(ppp_machine& machine, PppCode code, uint8_t id, Bytes data = {});

/// Starts the timer too. Nothing is sent once the retries are used up.
void ppp_send_request(ppp_machine& machine);

/// Writes to the interface's trace, at trace levels above 1.
void ppp_machine_log(const ppp_machine& machine, const std::string& message);

}  // namespace zorv
