#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/net/ax25/frame.h"
#include "mirt/net/ax25/settings.h"

/// AX.25 connected-mode links, relayed pairs and the DAMA slave, for the socket layer, IP and the
/// commands.
///
/// A link's upcalls may yield, and the socket layer's state upcall frees a link that reaches
/// Disconnected. So whoever holds a link across an upcall or a change of state holds it in a `Weak`.
namespace mirt {

struct iface;

/// The state of a link; `none` is that of a block not yet made a link.
enum class Ax25State : uint16_t {
  none = 0,
  disconnected = 1,
  listen = 2,
  conn_pending = 3,
  disc_pending = 4,
  connected = 5,
};

/// "" for `none`, then "Disconnected" .. "Connected".
const char* ax25_state_name(Ax25State state);

/// Why a link ended, as the socket layer shows it: "Normal", "Reset" or "Timeout".
enum class Ax25Reason : uint8_t { normal = 0, reset = 1, timeout = 2 };

/// Data waiting to go, or received and not yet taken: a run of text, or one whole datagram with its
/// protocol identifier. Text that follows text joins its run.
struct ax25_piece {
  Packet data;
  bool datagram = false;
};
using Ax25Pieces = std::deque<ax25_piece>;

struct AXCB;
using Ax25RecvUpcall = void (*)(AXCB& link, size_t count);
using Ax25SendUpcall = void (*)(AXCB& link, size_t space);
using Ax25StateUpcall = void (*)(AXCB& link, Ax25State old_state, Ax25State new_state);

/// The socket layer's upcalls, with which every link starts. The state upcall frees a link that reaches
/// Disconnected.
void sock_ax25_recv_upcall(AXCB& link, size_t count);
void sock_ax25_send_upcall(AXCB& link, size_t space);
void sock_ax25_state_upcall(AXCB& link, Ax25State old_state, Ax25State new_state);

/// One connected-mode link, or the listening block of the AX.25 listener.
struct AXCB {
  AXCB* next = nullptr;
  ax25_path path;  ///< remote, local, then the digipeaters, in the order that our frames take them
  Weak<iface> interface;
  Ax25Pieces send_queue;
  PacketQueue resend_queue;  ///< sent and unacknowledged, oldest first, each from its protocol identifier
  Ax25Pieces receive_queue;
  size_t receive_count = 0;
  uint32_t last_queued = 0;     ///< `clock_ms`
  std::array<Packet, 8> slots;  ///< received out of sequence, by N(S)
  std::array<uint16_t, 8> slot_sums{};
  bool rej_sent = false;
  bool rnr_sent = false;
  bool polling = false;
  bool clone = false;
  uint32_t peer_busy_since = 0;  ///< seconds since 1970; 0 while the peer is not busy
  Ax25Reason reason = Ax25Reason::normal;
  bool datagram_mode = false;  ///< of the last frame received or data queued
  uint8_t vs = 0;
  uint8_t vr = 0;
  uint8_t unack = 0;
  bool closed = false;
  uint16_t window = 1;
  uint16_t retries = 0;
  Ax25State state = Ax25State::disconnected;
  timer_record t1;  ///< waits for an answer
  timer_record t2;  ///< delays an acknowledgement
  timer_record t3;  ///< an idle link
  timer_record t4;  ///< polls a busy peer
  timer_record t5;  ///< holds a short frame back
  timer_record t6;  ///< a silent DAMA master
  int32_t srt = 0;
  int32_t mdev = 0;
  std::array<uint32_t, 8> send_times{};  ///< by N(S); 0 is not measured
  Ax25RecvUpcall recv_upcall = nullptr;
  Ax25SendUpcall send_upcall = nullptr;
  Ax25StateUpcall state_upcall = nullptr;
  int socket = -1;  ///< -1 none; 0 a link of IP datagrams
  uint16_t segments_expected = 0;
  Packet segment_chain;
  AXCB* peer = nullptr;    ///< the other leg of a relayed pair
  bool relay_leg = false;  ///< made for a relayed pair: never handed to a user
  bool dama = false;       ///< the remote is a DAMA master
  bool served = false;     ///< sent in the current poll
  Weak<iface> dama_iface;  ///< where the link is counted while `dama` is set
  Anchor anchor;

  const uint8_t* remote() const { return path.address(0); }
  const uint8_t* local() const { return path.address(1); }
};

/// Every link, the most recently used first.
extern AXCB* ax25_cb_list;

AXCB* ax25_cb_lookup(const uint8_t* remote, const uint8_t* local);
AXCB* ax25_cb_create(const uint8_t* remote, const uint8_t* local, iface* interface);

/// Sets the link's path from an address field: reversed for the answer to a received frame. `fallback`
/// is the interface of a path that neither names nor routes to one.
void ax25_cb_set_path(AXCB& link, iface* interface, const ax25_path& field, bool reversed, bool timers,
                      iface* fallback = nullptr);

namespace ax25_mode {
constexpr int listen = 0;
constexpr int active = 1;
constexpr int listen_clone = 2;
}  // namespace ax25_mode

/// The socket number by which IP opens a link of its own.
constexpr int ax25_ip_socket = -2;

AXCB* ax25_open(iface* interface, const uint8_t* local, const uint8_t* remote, int mode, Ax25RecvUpcall recv,
                Ax25SendUpcall send, Ax25StateUpcall state, int socket);
/// Bytes queued, 0, or -1. May yield.
int ax25_send(AXCB* link, Packet data, bool datagram);
Packet ax25_recv(AXCB& link, size_t maximum);
/// May yield, and may free the link.
int ax25_close(AXCB* link);
int ax25_reset(AXCB* link);
int ax25_kick(AXCB* link);
void ax25_free_cb(AXCB* link);
bool ax25_valid_cb(const void* pointer);

/// What is queued to go, as the socket layer counts it.
size_t ax25_send_queue_bytes(const AXCB& link);

// The sending side, the window, the timers and recovery.
void ax25_cb_init_timers(AXCB& link);
void ax25_t1_from_rtt(AXCB& link);
void ax25_t1_backoff(AXCB& link);
int ax25_send_space(const AXCB& link);
bool ax25_recv_busy(const AXCB& link);
/// Sends a frame of the link: an I frame's data starts with its protocol identifier.
void ax25_send_control(AXCB& link, Ax25Type type, int flags, Packet data = {});
void ax25_send_supervisory(AXCB& link, int flags);
void ax25_send_iframes(AXCB& link, bool upcall);
/// Sends the outstanding frame at `index` of the resend queue again, with its number.
void ax25_resend(AXCB& link, size_t index, int flags);
void ax25_t1_expired(AXCB& link);
void ax25_t2_expired(AXCB& link);
void ax25_t3_expired(AXCB& link);
void ax25_t4_expired(AXCB& link);
void ax25_t5_expired(AXCB& link);

// The state machine.
/// The only way a link's state changes. May yield, and may free the link.
void ax25_set_state(AXCB& link, Ax25State state);

// DAMA slave. In mirt4 there is none, and these calls do nothing or answer no.
/// This program has a DAMA slave: what shows DAMA on a screen asks here.
bool ax25_has_dama();
/// The link's remote is a DAMA master.
bool ax25_is_dama(const AXCB& link);
/// A DAMA master controls the interface's channel.
bool ax25_dama_links(const iface& interface);
/// The interface may send nothing until its master allows.
bool ax25_dama_holds(const iface& interface);
void ax25_dama_hold(iface& interface);
void ax25_dama_lift(iface& interface);
/// Holds the interface again when DAMA links remain on it.
void ax25_dama_rehold(iface& interface);
/// The link's remote is, or is no longer, a DAMA master.
void ax25_dama_follow(AXCB& link, bool master);
/// A poll from the master of a DAMA link: the port may send what it holds.
void ax25_dama_poll(AXCB& link);
/// A response, or a DISC, that the link sends because of a received frame: on a DAMA link the master
/// has the channel, so the hold lifts only for it.
void ax25_send_answer(AXCB& link, Ax25Type type, int flags);
void ax25_send_supervisory_answer(AXCB& link, int flags);
void ax25_t6_init(AXCB& link, const ax25_params& params);
void ax25_t6_start(AXCB& link);

// The DAMA slave itself, in mirt alone, reached through the calls above.
void ax25_dama_on(iface& interface);
void ax25_dama_off(iface& interface);
/// Sets or clears the link's DAMA flag, counting it on its interface once.
void ax25_set_dama(AXCB& link, bool dama);
void ax25_dama_poll_service(AXCB& link);
void ax25_t6_expired(AXCB& link);

// Frames in.
void ax25_input(iface& interface, Packet frame);
/// A frame of a link, its header taken off. `relay` is false for a frame that the node repeats as the
/// digipeater of a relayed pair.
void ax25_lapb_input(iface& interface, ax25_header header, Packet data, bool relay);
bool ax25_reassembly_store(AXCB& link, Packet frame, uint8_t ns);
/// ARP learns that the datagram's source is at the call, in the mode given, for good; nothing from a
/// datagram shorter than an IP header. May yield.
void ax25_learn_arp(const Packet& datagram, const uint8_t* call, uint16_t mode);

// Frames out.
/// Sends a frame, the header in front of the data, on the link's interface or, without a link, on the
/// interface of the frame's next hop. `fallback` is the interface for a next hop that has no route and no
/// default.
int ax25_frame_output(AXCB* link, const ax25_header& header, Packet data, iface* fallback = nullptr);
int ax25_send_ui_routed(iface& interface, Bytes destination, Bytes source, int pid, Packet data);
/// An IP datagram to the gateway, in UI frames or over a link by its ARP entry's mode. 0 when it is sent,
/// queued or waits for the gateway's call; -1 when it is dropped. May yield.
int ax25_send_datagram(Packet datagram, iface& via, uint32_t gateway, int precedence, int delay,
                       int throughput, int reliability);

/// Ends the links of an interface that is going, and forgets it in the routes.
void ax25_forget_iface(iface& leaving);

}  // namespace mirt
