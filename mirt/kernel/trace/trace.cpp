#include "mirt/kernel/trace/trace.h"

#include "mirt/kernel/command/file_open.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/console/session_screen.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/text.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/iface/received.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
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
constexpr size_t hex_line_bytes = 16;
constexpr size_t hex_text_column = 55;
constexpr size_t ascii_chunk = 80;
constexpr char shown_control = static_cast<char>(249);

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

void close_trace_file(iface& interface) {
  if (interface.trace_file) interface.trace_file.close();
  interface.trace_file = {};
  interface.trace_file_name.clear();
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

std::string hex_dump_line(size_t offset, Bytes bytes) {
  std::string line(80, ' ');
  const std::string at = strprintf("%04zx", offset & 0xFFFF);
  line.replace(0, at.size(), at);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const std::string pair = strprintf("%02x", bytes[i]);
    line.replace(6 + 3 * i, 2, pair);
    const char c = static_cast<char>(bytes[i] & 0x7F);
    line[hex_text_column + i] = c >= 32 && c <= 126 ? c : '.';
  }
  line.resize(hex_text_column + bytes.size());
  return line + "\n";
}

void trace_hex_dump(TraceOut& out, const Packet& frame) {
  std::array<uint8_t, hex_line_bytes> bytes{};
  for (size_t offset = 0; offset < frame.length(); offset += hex_line_bytes) {
    const size_t count = buf_peek(frame, bytes, offset);
    out.print(hex_dump_line(offset, Bytes(bytes).first(count)));
  }
}

void trace_ascii_dump(TraceOut& out, Packet& data) {
  std::array<uint8_t, ascii_chunk> bytes{};
  char last = '\0';
  bool any = false;
  for (size_t count; (count = buf_pull_bytes(data, bytes)) > 0;) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      const char c = static_cast<char>(bytes[i]);
      text += c == '\r' ? '\n' : bytes[i] < 32 ? shown_control : c;
      last = c;
    }
    out.print(text);
    any = true;
  }
  if (any && last != '\r') out.print("\n");
}

void show_trace_setting(const iface& interface) {
  std::string text = interface.name + ":";
  const uint16_t flags = interface.trace_flags;
  if (interface.kiss_port != 0) {
    text += " Trace on master iface only";
  } else if (flags & (trace_flag::output | trace_flag::input | trace_flag::raw)) {
    if (flags & trace_flag::input) text += " input";
    if (flags & trace_flag::output) text += " output";
    if (flags & trace_flag::no_broadcasts) text += " - no broadcasts";
    if (flags & trace_flag::ascii) {
      text += " (ASCII dump)";
    } else if (flags & trace_flag::hex) {
      text += " (Hex/ASCII dump)";
    } else {
      text += " (headers only)";
    }
    if (flags & trace_flag::raw) text += " Raw output";
    if (interface.trace_file) text += " trace file: " + interface.trace_file_name;
  } else {
    text += " tracing off";
  }
  out_printf("%s\n", text.c_str());
}

int trace_command(Args argv) {
  if (argv.size() < 2) {
    for (Weak<iface> each = iface_list; each; each = each->next) show_trace_setting(*each);
    return 0;
  }
  iface* const interface = find_iface_by_name(argv[1]);
  if (!interface) {
    out_printf("Interface %s unknown\n", argv[1].c_str());
    return 1;
  }
  if (argv.size() == 2) {
    show_trace_setting(*interface);
    return 0;
  }
  const Weak<iface> traced = interface;
  interface->trace_flags = parse_hex_long(argv[2]);
  close_trace_file(*interface);
  if (argv.size() > 3) {
    pc::File file = open_file_logged(argv[3], "at+", 0, true);
    if (traced && file) {
      traced->trace_file = std::move(file);
      traced->trace_file_name = argv[3];
    }
  }
  return 0;
}

void close_trace_outputs() {
  for (iface* each = iface_list; each; each = each->next) close_trace_file(*each);
}

}  // namespace mirt
