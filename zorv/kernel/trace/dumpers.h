#pragma once

#include <string>

#include "zorv/kernel/iface/iface.h"

/// All that the trace asks of the protocols above it. The answers are in zorv/trace_table.cpp.
namespace zorv {

struct trace_dumper {
  LinkClass link_class;

  /// Takes the headers off the frame and returns them as lines of text. Null when they are not shown.
  std::string (*dump)(Packet& frame) = nullptr;

  /// Whether a received frame is addressed to this node. Null when every frame is.
  bool (*is_for_us)(const iface& via, const Packet& frame) = nullptr;
};

/// The row of `trace_dump_table` for that class, or null.
const trace_dumper* find_trace_dumper(LinkClass link_class);

/// On a multidrop KISS line, the interface of the port that the frame names; otherwise `via`.
iface& traced_iface(iface& via, LinkClass link_class, const Packet& frame);

}  // namespace zorv
