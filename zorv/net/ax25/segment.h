#pragma once

#include "zorv/net/ax25/ax25.h"

/// Packets that are too long for one I frame. Here a packet always starts with its PID.
namespace zorv {

/// What a segment spends of `paclen` on saying that it is one.
constexpr size_t segment_overhead = 2;

/// The I frames that carry the packet: itself, when it is short enough. None when memory is short, or when
/// it takes more segments than can be counted.
PacketQueue ax25_segment(Packet packet, size_t paclen);

/// Takes an I frame that came in sequence, and returns the packet that it is or completes; else false.
Packet ax25_reassemble(AXCB& link, Packet frame);

}  // namespace zorv
