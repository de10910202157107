#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/net/ip/ip_header.h"

/// Putting fragments together again (RFC 791). Nothing here waits.
namespace mirt {

/// One unbroken run of a datagram's data.
struct fragment_descriptor {
  uint16_t offset = 0;  ///< of its first byte
  uint16_t last = 0;    ///< one past its last byte
  Packet data;
};

/// A datagram is known by its id, source, destination and protocol.
struct reassembly_descriptor {
  uint32_t source = 0;
  uint32_t dest = 0;
  uint16_t id = 0;
  uint8_t protocol = 0;
  uint16_t length = 0;                         ///< of all the data; 0 until the last fragment has come
  std::vector<fragment_descriptor> fragments;  ///< in order; they neither overlap nor touch
  size_t held = 0;                             ///< bytes of memory that they take
  timer_record timer;
};

/// True when `data` is then a whole datagram's, whose total length stands in the header: a datagram that
/// is no fragment, or the one that this fragment completes. Otherwise the fragment has been kept or
/// dropped.
bool ip_reassemble(ip_header& ip, Packet& data);

/// The most recently used first.
const std::list<Owned<reassembly_descriptor>>& reassemblies();

/// The memory that the fragments held may take: a sixteenth of the heap's arena, so that no stream of
/// fragments that never complete can use up the node's memory.
size_t reassembly_limit();
size_t reassembly_held();

}  // namespace mirt
