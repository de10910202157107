#pragma once

#include <cstdint>
#include <list>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/net/endpoint.h"
#include "mirt/net/ip/mib.h"
#include "mirt/net/tcp/seq.h"
#include "mirt/net/tcp/tcp_header.h"

/// The TCP connection record and what the input, output and user calls of TCP share: the list of
/// records, the state change, the counters, the settings and the round-trip cache.
///
/// The socket layer owns a record through its socket and frees it when it is told of the state Closed,
/// which it may be during any upcall. So a record can be gone after every call that may yield: hold it
/// in a `Weak`.
namespace mirt {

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

  struct {
    Seq una;  ///< the oldest that is not acknowledged
    Seq nxt;  ///< the first that was never sent
    Seq ptr;  ///< the next to send: it falls back to `una` to retransmit
    Seq wl1;  ///< the sequence and acknowledgement numbers of the last window update
    Seq wl2;
    uint16_t wnd = 0;  ///< what the peer offers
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

/// The number that displays show for a record, and that commands name it by.
uint32_t tcp_handle(const TCB& tcb);

/// The newest first.
extern TCB* tcb_list;

/// The record of exactly that connection, moved to the front of the list; null when there is none.
TCB* tcp_find_control_block(const tcp_connection& conn);

/// The record of a handle that the operator typed, when it is on the list.
TCB* tcp_find_handle(uint32_t handle);

/// The record of the connection, or a new one in Closed at the front of the list, which starts from what
/// the round-trip cache knows of its peer. Null when the heap has no room. In mirt4 it may wait for
/// memory.
TCB* tcp_new_control_block(const tcp_connection& conn);

/// Unlinks and frees a record with all it holds; -1 when it is not on the list. Never waits.
int tcp_discard_control_block(TCB& tcb);

/// Stores the state, counts it, traces it, and tells the user. The state upcall of Closed frees the
/// record. May yield.
void tcp_change_state(TCB& tcb, TcpState state);

/// Ends the connection: the timer stops, the segments that came early go and the state becomes Closed.
/// The record is gone on return. May yield.
void tcp_finish(TCB& tcb, TcpReason reason);

/// The expiry of a record's timer: a retransmission with backoff, or the end of Time wait. Never waits.
void tcp_timer_fired(TCB& tcb);

/// Picks the initial sequence number and counts the SYN, to be sent by the next transmission.
void tcp_start_syn(TCB& tcb);

/// The mss that a segment size given by a setting or a peer becomes in use: at least 1.
constexpr uint16_t tcp_usable_mss(long mss) {
  return static_cast<uint16_t>(mss < 1 ? 1 : mss > 65535 ? 65535 : mss);
}

/// The settings of `tcp`. The defaults suit a radio channel; an Ethernet wants an mss of 1460, a window
/// of 29200 and an irtt of 200 ms.
extern uint16_t tcp_window;
extern int16_t tcp_retries;  ///< 0 or less never gives up
extern uint16_t tcp_mss;
extern uint32_t tcp_irtt;  ///< ms
extern bool tcp_trace;
extern bool tcp_syndata;

enum class TcpMib {
  rto_algorithm = 1,
  rto_min,
  rto_max,
  max_conn,
  active_opens,
  passive_opens,
  attempt_fails,
  estab_resets,
  curr_estab,
  in_segs,
  out_segs,
  retrans_segs,
  unnamed,
  in_errs,
  out_rsts,
};
extern MibTable<TcpMib, 15> tcp_mib;

/// The count of current users that the mailbox greets with: its sessions, and in mirt every TCP
/// connection that is established or closing from the far end.
extern uint16_t mailbox_user_count;

}  // namespace mirt
