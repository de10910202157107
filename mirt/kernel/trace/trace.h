#pragma once

#include <array>
#include <cstdint>

#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/trace/trace_out.h"

/// The packet trace: every frame that an interface sends or receives passes `trace_dump_packet`, which
/// counts it and, as the interface's trace flags ask, writes an account of it to the Trace session on
/// screen and to the interface's trace file.
namespace mirt {

struct iface;

namespace trace_flag {
constexpr uint16_t output = 0x0001;
constexpr uint16_t input = 0x0010;
constexpr uint16_t ascii = 0x0100;
constexpr uint16_t hex = 0x0200;
constexpr uint16_t no_broadcasts = 0x1000;
constexpr uint16_t raw = 0x2000;
}  // namespace trace_flag

namespace trace_direction {
constexpr int sent = 1;
constexpr int received = 16;
}  // namespace trace_direction

/// A row of the dump table, by link class: whether a frame is addressed to the interface, and its dump.
struct trace_dump_row {
  bool (*address_test)(const iface& interface, const Packet& frame) = nullptr;
  void (*dump)(TraceOut& out, Packet& frame, bool check) = nullptr;
};
constexpr size_t trace_dump_rows = 18;
extern const std::array<trace_dump_row, trace_dump_rows> trace_dump_table;

/// Counts the frame on the interface, and traces it. The packet is not changed. May wait.
void trace_dump_packet(iface* interface, int direction, LinkClass link_class, const Packet& frame);

/// The interface's trace file is closed, and it has none.
void close_trace_file(iface& interface);

/// At shut-down: every trace file is closed.
void close_trace_outputs();

/// The link-level dumps and their address tests.
void kiss_trace_dump(TraceOut& out, Packet& frame, bool check);
void ax25_trace_dump(TraceOut& out, Packet& frame, bool check);
void ether_trace_dump(TraceOut& out, Packet& frame, bool check);
void flexnet_trace_dump(TraceOut& out, Packet& data);
void netrom_trace_dump(TraceOut& out, Packet& data, bool check);
bool kiss_trace_addr_test(const iface& interface, const Packet& frame);
bool ax25_trace_addr_test(const iface& interface, const Packet& frame);
bool ether_trace_addr_test(const iface& interface, const Packet& frame);

}  // namespace mirt
