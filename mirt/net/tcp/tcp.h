#pragma once

#include <cstdint>
#include <list>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/net/endpoint.h"
#include "mirt/net/ip/ip_header.h"
#include "mirt/net/tcp/seq.h"
#include "mirt/net/tcp/tcp_header.h"

/// TCP (RFC 793): the connection record, and the calls of its users and of IP.
///
/// The socket layer owns a record through its socket and frees it when it is told of the state Closed,
/// which it may be during any upcall. So a record can be gone after every call that may yield: hold it
/// in a `Weak`. Sending only queues for the router, so the upcalls are where other processes run.
namespace mirt {

struct iface;

/// Which connection a record is: a listening record's remote end is 0, 0.
struct tcp_connection {
  internet_socket local;
  internet_socket remote;

  bool operator==(const tcp_connection&) const = default;
};

/// Numbered as a record's state field holds them, from 1.
enum class TcpState : uint8_t {
  closed = 1,
  listen = 2,
  syn_sent = 3,
  syn_received = 4,
  established = 5,
  fin_wait_1 = 6,
  fin_wait_2 = 7,
  close_wait = 8,
  last_ack = 9,
  closing = 10,
  time_wait = 11
};
/// "Closed", "SYN sent", "Established" and so on; the empty text for a number that is no state.
const char* tcp_state_name(TcpState state);

/// Why a record closed.
enum class TcpReason : uint8_t { normal = 0, reset = 1, timeout = 2, icmp = 3 };
/// "Normal", "Reset/Refused", "Timeout", "ICMP".
const char* tcp_reason_name(TcpReason reason);

struct TCB;

/// Each may be null, and each may yield.
using TcpReceiveUpcall = void (*)(TCB& tcb, int count);
using TcpTransmitUpcall = void (*)(TCB& tcb, int count);
using TcpStateUpcall = void (*)(TCB& tcb, TcpState old_state, TcpState new_state);

/// A segment that came ahead of its turn.
struct tcp_reseq_node {
  tcp_header header;
  Packet data;
  uint16_t length = 0;
  uint8_t tos = 0;
};

/// The plain values of a connection record: everything but its link in the list, its queues, its timer
/// and its anchor, so that a listener's record can be copied whole.
struct tcb_values {
  tcp_connection conn;
  TcpState state = TcpState::closed;
  TcpReason reason = TcpReason::normal;
  uint8_t icmp_type = 0;  ///< of the last "unreachable" or "time exceeded" about this connection
  uint8_t icmp_code = 0;

  /// The send side: oldest unacknowledged, next new, and next to send or resend; the segment that last
  /// updated the window, by its sequence (wl1) and acknowledgement (wl2); the peer's offered window, and
  /// an urgent pointer that is never used.
  struct {
    Seq una;
    Seq nxt;
    Seq ptr;
    Seq wl1;
    Seq wl2;
    uint16_t wnd = 0;
    uint16_t up = 0;
  } snd;
  Seq iss;
  uint32_t resent = 0;  ///< bytes
  uint16_t cwind = 1;   ///< never 0, nor is `mss`
  uint16_t ssthresh = UINT16_MAX;
  int16_t dupacks = 0;

  struct {
    Seq nxt;
    uint16_t wnd = 0;  ///< what we offer
    uint16_t up = 0;
  } rcv;
  Seq irs;
  uint32_t rerecv = 0;  ///< bytes that came twice or outside the window

  uint16_t mss = 1;     ///< of the segments that we send
  uint16_t window = 0;  ///< the receive window given at open, and the limit of the send queue

  TcpReceiveUpcall r_upcall = nullptr;
  TcpTransmitUpcall t_upcall = nullptr;
  TcpStateUpcall s_upcall = nullptr;

  bool force = false;    ///< an ACK or window update is owed
  bool clone = false;    ///< a listener that is copied for each SYN
  bool retran = false;   ///< a retransmission happened
  bool active = false;   ///< this end opened
  bool synack = false;   ///< our SYN is acknowledged
  bool rtt_run = false;  ///< a segment is being timed
  bool congest = false;  ///< the CE bit of the last datagram received
  uint8_t tos = 0;
  uint16_t backoff = 0;  ///< doubles the retransmission time
  /// Expiries since the peer last showed that it is there: a closed window that it keeps offering is an
  /// answer, though the probes still back off.
  uint16_t tries = 0;

  uint32_t rcvcnt = 0;
  /// The sequence numbers on `sndq`, and one each for a SYN and a FIN. Wider than the window: data is
  /// queued before its sender waits for room.
  uint32_t sndcnt = 0;

  uint32_t rtt_time = 0;    ///< `clock_ms` when timing began
  Seq rttseq;               ///< whose acknowledgement ends it
  uint32_t srtt = 0;        ///< ms
  uint32_t mdev = 0;        ///< ms
  uint32_t lastactive = 0;  ///< `clock_ms` when all data was last acknowledged
  uint16_t user = 0;        ///< the owning socket's number
};

struct TCB : tcb_values {
  TCB* next = nullptr;
  Packet rcvq;                             ///< for the user
  Packet sndq;                             ///< sent but not acknowledged, then not yet sent
  std::list<Owned<tcp_reseq_node>> reseq;  ///< in sequence order
  timer_record timer;                      ///< retransmission, and Time wait
  Anchor anchor;
};

/// The record of exactly that connection, moved to the front of the list; null when there is none.
TCB* tcp_find_control_block(const tcp_connection& conn);

/// Unlinks and frees a record with all it holds; -1 when it is not on the list. Never waits.
int tcp_discard_control_block(TCB& tcb);

/// The count of current users that the mailbox greets with: its sessions, and in mirt every TCP
/// connection that is established or closing from the far end.
extern uint16_t mailbox_user_count;

/// The protocol-6 row of IP: checks a segment and runs the connection's state machine. May yield.
void handle_tcp_segment(iface* from, const ip_header& ip, Packet packet, bool broadcast);

/// An ICMP error about a segment of ours; `returned` starts with its TCP header. It never closes a
/// connection.
void handle_tcp_icmp_error(uint32_t sender, uint32_t source, uint32_t dest, uint8_t type, uint8_t code,
                           const Packet& returned);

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
