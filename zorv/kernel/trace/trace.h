#pragma once

#include <cstdint>

#include "zorv/kernel/iface/iface.h"
#include "zorv/kernel/trace/hex_dump.h"

/// The packet trace. None of these calls waits, yields or changes the packet: text that the trace's socket
/// has no room for is dropped.
namespace zorv {

/// The bits of `iface::trace`.
namespace trace_flag {
constexpr uint16_t output = 0x0001;
constexpr uint16_t input = 0x0010;
constexpr uint16_t ascii = 0x0100;  ///< what follows the headers, as text
constexpr uint16_t hex = 0x0200;    ///< the whole frame
constexpr uint16_t no_broadcasts = 0x1000;
constexpr uint16_t raw = 0x2000;  ///< also each frame as it is on the wire
}  // namespace trace_flag

enum class TraceDirection : uint16_t { sent = trace_flag::output, received = trace_flag::input };

struct TraceSettings {
  bool to_session = true;  ///< `strace`: show it in the Trace session, and not in the Command session
  int colours = 0;         ///< option -g: 1 for shades of white, 2 for red and green
};
inline TraceSettings trace_settings;

/// For start-up, before the sessions exist, so that it is the first socket: opens the socket that traces
/// to the screen. False on failure.
bool trace_open_console();

/// Shows a frame with its headers decoded, if the interface (which may be null) is traced that way.
void trace_dump_packet(iface* via, TraceDirection direction, LinkClass link_class, const Packet& packet);

/// Shows a frame as it is on the wire, if the interface has the raw flag.
void trace_raw_dump(iface& via, TraceDirection direction, const Packet& packet);

/// Writes a line, with the time, to where the interface is traced.
[[gnu::format(printf, 2, 3)]] void trace_log_line(iface& via, const char* format, ...);

/// For shut-down: closes every trace file and remote trace.
void close_trace_outputs();

/// Ends the traces that go to the running process's output.
void trace_close_for_output();

}  // namespace zorv
