#pragma once

#include <cstddef>
#include <string>

#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/trace/ip_dump.h"

/// The bytes of a traced frame, as the trace flags ask for them after its decoded headers.
namespace mirt {

/// The whole frame, 16 bytes a line: offset, bytes in hexadecimal, and the printable ones as text.
void trace_hex_dump(TraceOut& out, const Packet& frame);
std::string hex_dump_line(size_t offset, Bytes bytes);

/// What the headers left, as text.
void trace_ascii_dump(TraceOut& out, Packet& data);

}  // namespace mirt
