#pragma once

#include <cstdint>

#include "zorv/kernel/command/command.h"
#include "zorv/kernel/core/packet.h"
#include "zorv/net/ip/icmp_header.h"

namespace zorv {

/// Shows a reply to a one-shot or sweeping ping on the socket that its id names. Never waits.
void report_echo_reply(uint32_t source, const icmp_header& reply, const Packet& data);

/// The mailbox's "PI <host> [<len>] [<timeout>]", once privilege and word count are checked. Returns 0.
/// May wait.
int mbox_ping_command(Args argv);

}  // namespace zorv
