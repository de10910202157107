#pragma once

#include "mirt/kernel/core/packet.h"
#include "mirt/net/ax25/ax25.h"

/// The receiving half of a link, as the state machine's files share it: a received frame with what the
/// node has worked out about it, and the routine of each state.
namespace mirt {

/// How a frame stands to the node.
enum class Ax25Standing {
  relay,  ///< for another station: the node is its digipeater, through a relayed pair
  own,    ///< to the interface's own call
  other,  ///< to another call, on a link that exists: one bound to another local call, or a relayed leg
};

/// A frame of a link, its header taken off.
struct lapb_frame {
  iface& interface;
  ax25_header header;  ///< with the protocol identifier that an I frame is taken as
  Packet data;         ///< the information, without the protocol identifier
  Ax25Standing standing = Ax25Standing::relay;
  bool datagram = false;  ///< an I frame of a protocol other than text

  bool command() const { return header.role == Ax25Role::command; }
  bool response() const { return header.role == Ax25Role::response; }
  /// Not of the old version, whose C bits are equal.
  bool versioned() const { return header.role != Ax25Role::old_version; }
  bool poll() const { return command() && header.poll_final; }
  bool final() const { return response() && header.poll_final; }
  /// The flags of an answer: a response, with the final bit when the frame was a poll.
  int answer_flags() const { return poll() ? ax25_flags::response_final : ax25_flags::response; }
};

/// The link's user is the node, or a user on it, rather than the other leg of a relayed pair.
bool lapb_mine(const lapb_frame& frame, const AXCB& link);

void lapb_disconnected(AXCB& link, lapb_frame& frame);
void lapb_conn_pending(AXCB& link, lapb_frame& frame);
void lapb_disc_pending(AXCB& link, lapb_frame& frame);
void lapb_connected(AXCB& link, lapb_frame& frame);
/// The acknowledgement and data of a connected link: I, RR, RNR and REJ. May free the link.
void lapb_connected_data(AXCB& link, lapb_frame& frame);

}  // namespace mirt
