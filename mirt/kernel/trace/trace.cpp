#include "mirt/kernel/trace/trace.h"

#include "mirt/kernel/console/session.h"
#include "mirt/kernel/console/session_screen.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/hex_dump.h"
#include "platform/clock.h"

namespace mirt {
namespace {

/// The dumpers are indexed by the number of the class.
constexpr size_t index_of(LinkClass link_class) { return static_cast<size_t>(link_class); }

}  // namespace

const std::array<trace_dump_row, trace_dump_rows> trace_dump_table = [] {
  std::array<trace_dump_row, trace_dump_rows> rows{};
  rows[index_of(LinkClass::ip)] = {nullptr, ip_trace_dump};
  rows[index_of(LinkClass::ethernet)] = {ether_trace_addr_test, ether_trace_dump};
  rows[index_of(LinkClass::serial_ip)] = {nullptr, ip_trace_dump};
  rows[index_of(LinkClass::ax25)] = {ax25_trace_addr_test, ax25_trace_dump};
  rows[index_of(LinkClass::kiss)] = {kiss_trace_addr_test, kiss_trace_dump};
  rows[index_of(LinkClass::ip_too)] = {nullptr, ip_trace_dump};
  return rows;
}();

namespace {

constexpr int white = 15;
constexpr int light_grey = 7;

bool trace_on_screen() { return trace_session && current_session == trace_session; }

/// The decoded headers stand out in white. mirt4's dumpers set no colours of their own, so there they
/// show in that high intensity throughout.
void set_attribute(TraceOut& out, int attribute) { out.pieces.push_back({attribute, {}}); }

/// The colour as the console's windows take it.
std::string colour_sequence(int attribute) {
  static constexpr char ansi[] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  if (attribute == light_grey) return "\x1b[0m";
  return strprintf("\x1b[%d;3%cm", attribute & 8 ? 1 : 0, ansi[attribute & 7]);
}

void write_screen(const TraceOut& out) {
  output_window_select(*trace_session);
  for (const TraceOut::Piece& piece : out.pieces) {
    std::string text;
    if (piece.colour != trace_colour::unchanged) text = colour_sequence(piece.colour);
    for (const char c : piece.text) {
      if (c == '\r') continue;
      if (c == '\n') text += '\r';
      text += c;
    }
    screen_write(text);
  }
}

void write_out(iface& interface, const TraceOut& out) {
  if (interface.trace_file) interface.trace_file.write(out.text());
  if (trace_on_screen()) write_screen(out);
}

/// The interface's counts and times of frames sent and received, which the trace does not decide.
void count_frame(iface& interface, int direction) {
  if (direction == trace_direction::sent) {
    interface.last_sent = clock_seconds();
    ++interface.frames_sent;
  } else {
    interface.last_received = clock_seconds();
    ++interface.frames_received;
  }
}

/// Whether the interface's trace flags take the frame: its direction, and without broadcasts only
/// what is addressed to the node.
bool is_traced(iface& interface, int direction, const trace_dump_row& row, const Packet& frame) {
  const uint16_t flags = interface.trace_flags;
  if (!(flags & (direction == trace_direction::sent ? trace_flag::output : trace_flag::input))) return false;
  return direction != trace_direction::received || !(flags & trace_flag::no_broadcasts) ||
         !row.address_test || row.address_test(interface, frame);
}

std::string heading_line(const iface& interface, int direction) {
  std::string when = format_ctime(pc::now());
  if (!when.empty() && when.back() == '\n') when.pop_back();
  return strprintf("%s %s (%s):\n", interface.name.c_str(),
                   direction == trace_direction::sent ? "sent" : "recv", when.c_str());
}

/// The frame decoded by its class's dumper, then its bytes as the flags ask.
void dump_frame(TraceOut& out, const trace_dump_row& row, const Packet& frame, uint16_t flags) {
  if (!frame || frame.empty()) return out.print("empty packet\n");
  Packet copy = buf_dup_range(frame);
  if (copy.length() != frame.length()) return out.print("No space!\n");
  if (!row.dump) return;
  set_attribute(out, white);
  row.dump(out, copy, true);
  set_attribute(out, light_grey);
  if (flags & trace_flag::ascii) {
    trace_ascii_dump(out, copy);
  } else if (flags & trace_flag::hex) {
    trace_hex_dump(out, frame);
  }
}

}  // namespace

void close_trace_file(iface& interface) {
  if (interface.trace_file) interface.trace_file.close();
  interface.trace_file = {};
  interface.trace_file_name.clear();
}

void trace_dump_packet(iface* interface, int direction, LinkClass link_class, const Packet& frame) {
  if (!interface) return;
  count_frame(*interface, direction);
  if (!trace_on_screen() && !interface->trace_file) return;
  const size_t index = index_of(link_class);
  const trace_dump_row row = index < trace_dump_rows ? trace_dump_table[index] : trace_dump_row{};
  if (!is_traced(*interface, direction, row, frame)) return;

  // What is written may wait, and the interface may be detached meanwhile.
  const Weak<iface> traced = interface;
  TraceOut out;
  out.print(heading_line(*interface, direction));
  dump_frame(out, row, frame, interface->trace_flags);
  if (traced) write_out(*traced, out);
}

void close_trace_outputs() {
  for (iface* each = iface_list; each; each = each->next) close_trace_file(*each);
}

}  // namespace mirt
