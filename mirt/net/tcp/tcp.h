#pragma once

#include <cstdint>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/net/ip/ip_header.h"
#include "mirt/net/tcp/tcb.h"

/// TCP's engine and its calls: the arrival of segments, sending and the timer, and what the socket layer
/// and the console ask of a connection.
///
/// Sending only queues for the router, so the upcalls are where other processes run. A call that says
/// "may yield" can end with the record gone: hold it in a `Weak` across it.
namespace mirt {

struct iface;

/// The protocol-6 row of IP: checks a segment and runs the connection's state machine. May yield.
void handle_tcp_segment(iface* from, const ip_header& ip, Packet packet, bool broadcast);

/// An ICMP error about a segment of ours; `returned` starts with its TCP header. It never closes a
/// connection.
void handle_tcp_icmp_error(uint32_t sender, uint32_t source, uint32_t dest, uint8_t type, uint8_t code,
                           const Packet& returned);

/// Answers a segment that came from `ip.source` to `ip.dest` with a reset, in the datagram's type of
/// service. A segment that is itself a reset goes unanswered.
void tcp_send_reset_reply(const ip_header& ip, const tcp_header& segment);

/// Takes the acknowledgement and the window of a segment. May yield.
void tcp_process_ack(TCB& tcb, const tcp_header& segment, uint32_t length);

/// Sends every segment that the windows and the state allow, or that is owed. Never waits.
void tcp_transmit(TCB& tcb);

/// 2 to the power of the backoff count, which counts as at most 31.
uint32_t tcp_backoff_multiplier(uint16_t backoff);

/// Time wait lasts this long after the last segment that came in it.
constexpr uint32_t tcp_time_wait_ms = 30'000;

// The calls of the socket layer.

enum class TcpMode : uint8_t {
  passive,  ///< listens, and the record itself becomes the first connection
  active,
  clone,  ///< a listener that is copied for each connection
};

/// A new connection, or listener; null without a local socket, when a record of the connection exists
/// already, or without memory. A window of 0 is `tcp window`. May yield.
TCB* tcp_open_connection(const internet_socket* local, const internet_socket* remote, TcpMode mode,
                         uint16_t window, TcpReceiveUpcall r_upcall, TcpTransmitUpcall t_upcall,
                         TcpStateUpcall s_upcall, uint8_t tos, uint16_t user);

/// Queues the data to be sent; the bytes taken, or -1. The packet is always taken. May yield.
int tcp_queue_data(TCB* tcb, Packet packet);

/// Up to `count` bytes received, all for 0: the bytes given, 0 at the end of the data, -1 while nothing
/// has come. May wait for memory.
int tcp_take_received(TCB* tcb, Packet* packet, uint32_t count);

/// Our side is done sending: 0, or -1 when it was already. May yield.
int tcp_close_connection(TCB* tcb);

/// Sends again now, as if the timer had expired: 0, or -1 for no record. May yield.
int tcp_force_retransmit(TCB* tcb);

/// Kicks every connection to that host, and returns how many. May yield.
int tcp_kick_host(uint32_t address);

/// Resets the connection: the peer is told, unless the record listens. May yield.
void tcp_abort_connection(TCB* tcb);

/// Turns away the caller whose SYN the record took, as a port without a listener does: with a reset that
/// acknowledges the SYN, which the caller's TCP heeds. The record is finished. May yield.
void tcp_refuse_call(TCB* tcb);

/// Resets every connection, letting the resets go out after each. May yield.
void tcp_abort_all();

/// `tcp`, with its subcommands.
int tcp_command(Args argv);

/// The detail of `tcp status <tcb>`.
void show_tcp_control_block(const TCB& tcb);

}  // namespace mirt
