#pragma once

#include "zorv/net/ppp/options.h"
#include "zorv/net/vj/vj.h"

/// IPCP (RFC 1332), which agrees on the two IP addresses and on header compression.
namespace zorv {

namespace ipcp_option {
constexpr int addresses = 1;  ///< both ends', as older peers send them
constexpr int compression = 2;
constexpr int address = 3;
constexpr uint16_t either_address = option_bit(addresses) | option_bit(address);
}  // namespace ipcp_option

struct IpcpCompression {
  uint16_t protocol = 0;
  uint16_t slots = 0;
  uint8_t slot_flag = 0;  ///< the slot's number may be left out
};

constexpr IpcpCompression usual_compression = {0x002d, 16, 1};

struct IpcpOptions {
  static constexpr uint16_t known = ipcp_option::either_address | option_bit(ipcp_option::compression);
  uint16_t negotiate = 0;
  uint32_t address = 0;  ///< of the end that asks
  uint32_t other = 0;
  IpcpCompression compression;
};

using IpcpSide = OptionSide<IpcpOptions>;

struct IpcpData : OptionSides<IpcpOptions> {
  uint32_t pool_first = 0;  ///< 0 for no pool
  uint32_t pool_last = 0;
  uint32_t pool_cursor = 0;
  bool address_is_callers = false;  ///< the remote wanted address came from the users file or the pool
  Owned<vj_state> vj;

  uint32_t peer_address() const { return local.work.other; }
};

extern const ppp_protocol_constants ipcp_constants;

/// So that the next caller does not get this one's address.
void ipcp_forget_caller(ppp_control_block& link);

}  // namespace zorv
