#pragma once

#include <cstdint>
#include <list>
#include <optional>

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ax25/callsign.h"
#include "zorv/net/ax25/frame.h"
#include "zorv/net/ax25/settings.h"

/// AX.25 for its users: links for the socket layer, and frames in and out for drivers and protocols.
///
/// A link's own frames are sent without a yield, but an upcall may yield and may free the link. So hold it
/// in a `Weak` across any call that "may yield".
namespace zorv {

struct AXCB;

enum class Ax25State { disconnected = 1, listening, conn_pending, disc_pending, connected, recovery };
enum class Ax25Reason : uint8_t { normal, dm_received, timeout };

const char* ax25_state_name(Ax25State state);
const char* ax25_reason_name(Ax25Reason reason);

/// Which of the node's callsigns a station connected to.
namespace accept_class {
constexpr uint16_t existing_link = 1;
constexpr uint16_t mailbox = 4;
constexpr uint16_t convers = 8;
constexpr uint16_t own_call = 16;
constexpr uint16_t announced = 128;  ///< added when the link was handed over at once, before any text came
constexpr uint16_t ttylink = 512;
}  // namespace accept_class

/// The socket layer's upcalls, with which every link starts. The last frees a link that has ended.
void sock_ax25_recv_upcall(AXCB& link, size_t count);
void sock_ax25_send_upcall(AXCB& link, size_t count);
void sock_ax25_state_upcall(AXCB& link, Ax25State old_state, Ax25State new_state);

/// A link, or the socket layer's listening block. Its digipeaters are not here but in the route table.
struct AXCB {
  uint16_t handle = 0;       ///< by which the operator names it
  Weak<struct iface> iface;  ///< null only for a listening block: `detach` ends an interface's links
  Callsign local{};
  Callsign remote{};
  Ax25State state = Ax25State::disconnected;
  Ax25Reason reason = Ax25Reason::normal;
  bool clone = false;
  uint16_t accept_class = 0;
  int user = -1;  ///< the socket's number

  void (*r_upcall)(AXCB& link, size_t bytes_queued) = sock_ax25_recv_upcall;
  void (*t_upcall)(AXCB& link, size_t room) = sock_ax25_send_upcall;
  void (*s_upcall)(AXCB& link, Ax25State old_state, Ax25State new_state) = sock_ax25_state_upcall;

  PacketQueue txq;  ///< one packet per I frame, from its PID on; the first `unack` have been sent
  Packet rxq;
  Packet reasm;
  uint8_t segments_left = 0;

  uint16_t maxframe = 0;
  uint16_t paclen = 0;
  uint16_t window = 0;  ///< with this many bytes in `rxq` the link is busy
  uint16_t version = 0;
  uint16_t pthresh = 0;
  uint16_t retry_limit = 0;  ///< 0 is none

  uint8_t vs = 0;
  uint8_t vr = 0;
  uint8_t unack = 0;
  uint16_t retries = 0;
  bool transmitting = false;  ///< in the middle of sending its queue
  bool rejsent = false;
  bool remote_busy = false;
  bool iframe_seen = false;           ///< the peer has sent or acknowledged an I frame, so it had our UA
  std::optional<FrameType> response;  ///< the RR or RNR that is still owed

  timer_record t1;  ///< waits for an answer
  timer_record t2;  ///< delays output
  timer_record t3;  ///< polls an idle link
  timer_record t4;  ///< ends an idle link

  bool rtt_active = false;
  bool retransmitted = false;
  uint8_t rtt_seq = 0;
  uint32_t rtt_time = 0;
  uint32_t srtt = 0;
  uint32_t mdev = 0;

  Anchor anchor;
};

inline bool ax25_is_up(const AXCB& link) {
  return link.state == Ax25State::connected || link.state == Ax25State::recovery;
}

/// Most recently looked up first. Do not walk it across a wait.
const std::list<Owned<AXCB>>& ax25_links();

/// A disconnected block with the interface's parameters; null when memory is short. These never wait.
AXCB* ax25_cb_create(const Callsign& local, const Callsign& remote, iface* port);
AXCB* ax25_cb_lookup(const Callsign& local, const Callsign& remote, const iface* port);
void ax25_free_cb(AXCB& link);

/// The live block with that handle, or null.
AXCB* ax25_valid_cb(uint32_t handle);

enum class Ax25Open { passive, active, passive_clone };

/// The `remote` of a listening block.
inline constexpr Callsign blank_call = make_callsign("");

/// A listening block (without an interface), or a link whose SABM has been sent. Null when the link exists
/// already or memory is short. Never yields, so the caller can store the result before any upcall needs it.
AXCB* ax25_open(iface* port, const Callsign& local, const Callsign& remote, Ax25Open mode, int user);

/// Queues the data as I frames of at most `paclen` bytes. -1 when there is no packet. Never waits.
int ax25_send(AXCB& link, Packet data, uint8_t pid);

/// Takes all that has been received, or at most `count` bytes; false when there is nothing. Never waits.
Packet ax25_recv(AXCB& link, size_t count = 0);

/// Starts to disconnect, discarding what is unsent. A listening block is freed, without an upcall, and a
/// link that is still being set up is left alone. May yield.
void ax25_close(AXCB& link);

/// Ends the link, or the listening block, now. It is freed, once, after or by its state upcall. May yield.
void ax25_reset(AXCB& link);

/// Acts as if T1 had run out. May yield.
void ax25_kick(AXCB& link);

/// The garbage hook.
void ax25_gc(bool red);

/// Ends the links of an interface that is being detached, and drops its routes and heard stations.
void ax25_forget_iface(iface& leaving);

/// Takes a received frame. May yield.
void ax25_input(iface& from, Packet frame);

/// The encapsulation's routines: an IP datagram, and any packet as a UI frame. An empty source stands for
/// the interface's callsign. May yield.
int ax25_send_datagram(iface& via, Packet datagram, uint32_t gateway, uint8_t tos);
int ax25_link_output(iface& via, Bytes destination, Bytes source, uint16_t pid, Packet packet);

}  // namespace zorv
