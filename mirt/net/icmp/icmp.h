#pragma once

#include <cstdint>
#include <string>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/net/icmp/icmp_error.h"
#include "mirt/net/icmp/icmp_header.h"
#include "mirt/net/ip/ip_header.h"

/// ICMP input, the echo requests of `ping` and the automatic pings of `setping`.
namespace mirt {

struct iface;

/// `icmp echo`: replies to one-shot pings are reported. `icmp trace`: errors received are printed.
extern bool icmp_echo_accept;
extern bool icmp_trace;

/// The input routine of protocol 1. May yield.
void handle_icmp_message(iface* from, const ip_header& ip, Packet message, bool broadcast);

/// A reply to a one-shot ping, which nobody reads: its round trip is printed and cached. Never waits.
void report_echo_reply(uint32_t source, uint32_t dest, const icmp_header& reply, Packet data);

/// One request through a raw ICMP socket: the send time, then `length` bytes of 'U'. May wait.
void send_echo_request(int s, uint32_t target, uint16_t sequence, uint16_t id, size_t length);

/// The names that the trace of errors and the dumpers show: a type above 16 as its number; a code that
/// has no name as its number.
std::string icmp_type_name(uint8_t type);
std::string icmp_unreachable_name(uint8_t code);
std::string icmp_time_exceeded_name(uint8_t code);

int ping_command(Args argv);
int setping_command(Args argv);
int resetping_command(Args argv);
int icmp_command(Args argv);

}  // namespace mirt
