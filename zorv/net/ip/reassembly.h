#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "zorv/kernel/core/heap.h"
#include "zorv/kernel/core/timer.h"
#include "zorv/net/ip/ip_header.h"

/// Putting fragments together again. Nothing here waits.
namespace zorv {

/// One unbroken run of a datagram's data.
struct fragment_descriptor {
  size_t offset = 0;
  Packet data;

  size_t last() const { return offset + data.length(); }  ///< one past its last byte
};

struct reassembly_descriptor {
  uint32_t source = 0;
  uint32_t dest = 0;
  uint16_t id = 0;
  uint8_t protocol = 0;
  size_t length = 0;                      ///< of all the data; 0 until the last fragment has come
  std::vector<fragment_descriptor> runs;  ///< in order; they neither overlap nor touch
  timer_record timer;
};

/// True when `data` is a whole datagram's, whose length then stands in the header. Otherwise the fragment
/// has been kept or dropped.
bool ip_reassemble(ip_header& ip, Packet& data);

/// The most recently used first.
const std::list<Owned<reassembly_descriptor>>& reassemblies();

void reassembly_compact();
void reassembly_abandon_all();

}  // namespace zorv
