#pragma once

#include <cstdint>
#include <list>

#include "zorv/kernel/core/packet.h"
#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/iface/iface.h"
#include "zorv/net/endpoint.h"
#include "zorv/net/ip/icmp_header.h"
#include "zorv/net/ip/ip_header.h"
#include "zorv/net/ip/net_error.h"
#include "zorv/net/tcp/tcp_header.h"

/// TCP (RFC 793): the control block, and the calls of its users and of IP.
///
/// A connection reports to its user through three upcalls, which may yield and may use any call here. The
/// user frees the block when it is told of the state Closed, so a block can be gone after every call that
/// may yield: hold it in a `Weak`. A call that fails returns -1 or null, and sets `net_error`.
namespace zorv {

enum class TcpState : uint8_t {
  closed = 1,
  listen,
  syn_sent,
  syn_received,
  established,
  fin_wait_1,
  fin_wait_2,
  close_wait,
  last_ack,
  closing,
  time_wait,
};
const char* tcp_state_name(TcpState state);

enum class TcpCloseReason : uint8_t { normal, reset, timeout, icmp };
const char* tcp_close_reason_name(TcpCloseReason reason);

/// A listener's remote end is all zeros, and it is found only when its local address is 0 too.
struct tcp_connection {
  Endpoint local;
  Endpoint remote;

  bool operator==(const tcp_connection&) const = default;
};

struct TCB;

/// Any of them may be null.
struct TcpUpcalls {
  void (*r_upcall)(TCB& tcb, int readable) = nullptr;  ///< data or a FIN has come
  void (*t_upcall)(TCB& tcb, int room) = nullptr;      ///< the send queue has become shorter
  void (*s_upcall)(TCB& tcb, TcpState old_state, TcpState new_state) = nullptr;
};

/// A received segment.
struct TcpSegment {
  tcp_header header;
  Packet data;

  /// How many sequence numbers it takes.
  uint32_t span() const { return static_cast<uint32_t>(data.length()) + header.flags.syn + header.flags.fin; }
};

/// One that came ahead of its turn.
using reseq_entry = Owned<TcpSegment>;

struct TCB {
  tcp_connection conn;
  uint16_t handle = 0;
  TcpState state = TcpState::closed;
  TcpCloseReason reason = TcpCloseReason::normal;
  uint8_t icmp_type = 0;  ///< of the last "unreachable" or "time exceeded" about this connection
  uint8_t icmp_code = 0;

  TcpUpcalls upcalls;
  int user = -1;  ///< the number of its socket

  struct {
    Seq una;  ///< the oldest that is not acknowledged
    Seq nxt;  ///< the first that was never sent
    Seq ptr;  ///< the next to send: it falls back to `una` to retransmit
    Seq wl1;  ///< the sequence and acknowledgement numbers of the last window update
    Seq wl2;
    uint16_t wnd = 0;
  } snd;
  Seq iss;
  Packet sndq;          ///< all that is not acknowledged, whether sent or not
  uint32_t sndcnt = 0;  ///< its length, and one each for a SYN and a FIN that are not acknowledged
  uint32_t resent = 0;  ///< bytes

  struct {
    Seq nxt;
    uint16_t wnd = 0;
  } rcv;
  Seq irs;
  Packet rcvq;
  std::list<reseq_entry> reseq;  ///< in sequence order
  uint32_t rerecv = 0;           ///< bytes that came twice or outside the window

  Weak<iface> tuned_by;  ///< whose `tcp_parameters` are in force
  uint16_t window = 0;   ///< the largest `rcv.wnd`, and how much the user may queue
  uint16_t mss = 1;      ///< never 0, nor is `cwind`
  uint16_t cwind = 1;
  uint16_t ssthresh = UINT16_MAX;
  uint16_t dupacks = 0;
  uint8_t tos = 0;

  bool force = false;    ///< a segment must go out even if there is no data to send
  bool clone = false;    ///< a listener that is copied for each caller, or such a copy
  bool active = false;   ///< this end called
  bool synack = false;   ///< our SYN is acknowledged
  bool congest = false;  ///< the congestion bit of the last datagram received

  timer_record timer;      ///< for retransmission, and for Time wait
  bool retran = false;     ///< retransmitting after a timeout
  int16_t backoff = 0;     ///< timeouts since the last measured round trip
  int16_t unanswered = 0;  ///< those of them that count toward giving up

  bool rtt_run = false;  ///< a round trip is being measured: from `rtt_time` until `rttseq` is acknowledged
  uint32_t rtt_time = 0;
  Seq rttseq;
  uint32_t srtt = 0;  ///< ms, as is its mean deviation
  uint32_t mdev = 0;
  uint32_t lastactive = 0;  ///< `msclock` when everything sent was last acknowledged

  Anchor anchor;

  uint32_t rcvcnt() const { return static_cast<uint32_t>(rcvq.length()); }
};

enum class TcpOpenMode {
  passive,  ///< listens, and becomes the first connection that comes
  active,
  clone,  ///< listens, and stays: each caller gets a copy, which reports Listen -> SYN received
};

/// A `window` of 0 is the default. May wait for memory, but once the block is made nothing else runs before
/// the return: only the state upcall, for Listen or SYN sent, which must not free it.
TCB* tcp_open_connection(const tcp_connection& conn, TcpOpenMode mode, const TcpUpcalls& upcalls, int user,
                         uint16_t window = 0, uint8_t tos = 0);

/// Returns the bytes queued. It takes any amount: the user waits while `sndcnt` exceeds `window`. May yield.
int tcp_queue_data(TCB& tcb, Packet data);

/// Replaces `data` by up to `count` bytes, or all for 0, and returns their number: 0 at the end of the
/// stream, and -1 with `would_block` when nothing has come yet. May yield.
int tcp_take_received(TCB& tcb, Packet& data, size_t count = 0);

/// Ends the sending direction after what is queued. May yield.
int tcp_close_connection(TCB& tcb);

/// Resets the connection, or every one. May yield.
void tcp_abort_connection(TCB& tcb);
void tcp_abort_all();

/// Frees a block that has reached the state Closed.
void tcp_discard_control_block(TCB& tcb);

/// A kick acts as if the timer had run out. It leaves a listener alone. `tcp_kick_host` returns how many
/// connections to that host there were. Both may yield.
void tcp_force_retransmit(TCB& tcb);
int tcp_kick_host(uint32_t address);

/// The data bytes that were sent and acknowledged, and that were received.
struct TcpTotals {
  uint32_t sent = 0;
  uint32_t received = 0;
};
TcpTotals tcp_queue_lengths(const TCB& tcb);

/// Prints all about one connection. May wait.
void show_tcp_control_block(const TCB& tcb);

/// May yield.
void handle_tcp_segment(iface* from, const ip_header& ip, Packet packet, bool broadcast);

/// An ICMP error has come about a datagram of ours, of which it quotes the IP header and some data.
void handle_tcp_icmp_error(const icmp_header& error, const ip_header& quoted, const Packet& quoted_data);

/// The low-memory hook: compacts the queues and, when `red`, drops the segments that came out of order.
void tcp_release_memory(bool red);

}  // namespace zorv
