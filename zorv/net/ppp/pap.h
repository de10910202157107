#pragma once

#include <string>

#include "zorv/kernel/core/process.h"
#include "zorv/net/ppp/machine.h"

/// PAP (RFC 1334): a name and a password, in either direction or both.
namespace zorv {

/// Bits of a user's permissions.
namespace ppp_permission {
constexpr uint32_t may_call = 0x100;
constexpr uint32_t lends_password = 0x200;  ///< `pap user` may take this line's password for our own calls
}  // namespace ppp_permission

struct PapData {
  std::string username;  ///< ours; the operator is asked for what is empty
  std::string password;
  std::string message;  ///< the peer's last answer, or why there was none
  bool peer_pending = false;
  bool own_pending = false;
  bool awaiting_answer = false;
  Weak<process_record> process;  ///< the client, which has a console session
};

extern const ppp_protocol_constants pap_constants;

void pap_server_start(ppp_control_block& link);
void pap_client_start(ppp_control_block& link);
void pap_input(ppp_control_block& link, Packet packet);
void pap_down(ppp_control_block& link);

}  // namespace zorv
