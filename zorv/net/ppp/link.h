#pragma once

#include <string>

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ppp/ipcp.h"
#include "zorv/net/ppp/lcp.h"
#include "zorv/net/ppp/pap.h"

namespace zorv {

enum class PppPhase { dead, establishment, authentication, network, termination };

/// One PPP link. It is its interface's `link_block`, and goes with it.
struct ppp_control_block {
  explicit ppp_control_block(struct iface& owner) : iface(owner) {}

  struct iface& iface;
  PppPhase phase = PppPhase::dead;
  uint32_t network_since = 0;  ///< by `secclock`
  uint8_t id = 0;              ///< for the next request, of any of the three protocols
  int16_t trace = 0;           ///< 1 for the link's messages, more for the negotiation's too
  std::string peer_id;         ///< the name under which the peer has authenticated

  ppp_machine lcp{*this, lcp_constants};
  ppp_machine pap{*this, pap_constants};
  ppp_machine ipcp{*this, ipcp_constants};
  LcpData lcp_data;
  PapData pap_data;
  IpcpData ipcp_data;

  uint32_t out_bytes = 0;
  uint32_t out_flags = 0;
  uint16_t out_fail = 0;
  uint16_t out_no_memory = 0;
  uint32_t in_bytes = 0;
  uint32_t in_flags = 0;
  uint16_t in_unknown = 0;
  uint16_t in_checksum_errors = 0;
  uint16_t in_frame_errors = 0;
  uint16_t in_other = 0;  ///< refused in the phase or state that the link was in
  uint16_t in_no_memory = 0;

  Anchor anchor;
};

/// Goes on to IPCP, if the link is in its authentication phase and none is pending.
void ppp_enter_network_phase(ppp_control_block& link);

/// What `ppp` shows of the link. May wait, for the names of its addresses.
std::string ppp_status_text(const ppp_control_block& link);

}  // namespace zorv
