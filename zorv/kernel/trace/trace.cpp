#include "zorv/kernel/trace/trace.h"

#include <cstdarg>

#include "platform/clock.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/console/shell.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/kernel/trace/console_trace.h"
#include "zorv/kernel/trace/dumpers.h"

namespace zorv {
namespace {

constexpr size_t ctime_length = 24;

Socket console_socket;

/// A write to a remote sysop can send a frame, which must not be traced in its turn.
bool writing = false;

struct Colour {
  const char* on = "";
  const char* off = "";

  std::string paint(const std::string& text) const { return on + text + off; }
};

struct Palette {
  Colour sent;
  Colour received;
  Colour text;
};

constexpr Colour cyan{"\033[36m", "\033[37m"};
constexpr Palette white_palette{{"\033[1;37m", "\033[0;37m"}, {"\033[37m", "\033[37m"}, cyan};
constexpr Palette colour_palette{{"\033[31m", "\033[0;37m"}, {"\033[32m", "\033[37m"}, cyan};

bool goes_to_console(const iface& via) { return via.trace_socket.number() == console_socket.number(); }

Palette palette_of(const iface& via) {
  if (!goes_to_console(via)) return {};
  if (trace_settings.colours == 1) return white_palette;
  if (trace_settings.colours == 2) return colour_palette;
  return {};
}

bool screen_shows_trace() {
  const session_entry* place = trace_settings.to_session ? trace_session() : &command_session();
  return &displayed_session() == place && !shell_has_console();
}

/// Whether a write would go anywhere, so that it is worth making the text.
bool can_write(const iface& via) {
  if (writing || !via.trace_socket) return false;
  return goes_to_console(via) ? screen_shows_trace() : !sock_is_over_limit(via.trace_socket);
}

void write(const iface& via, const std::string& text) {
  const NoWait keep_processor;
  const Socket socket = via.trace_socket;
  writing = true;
  sock_put_string(socket, text);
  sock_flush(socket);
  writing = false;
}

std::string time_stamp() { return format_ctime(pc::now()).substr(0, ctime_length) + " - "; }

bool is_unwanted_broadcast(const iface& via, const trace_dumper* dumper, const Packet& frame) {
  return (via.trace & trace_flag::no_broadcasts) && dumper && dumper->is_for_us &&
         !dumper->is_for_us(via, frame);
}

std::string frame_text(const iface& via, TraceDirection direction, const trace_dumper* dumper,
                       const Packet& frame) {
  const bool sent = direction == TraceDirection::sent;
  const Palette palette = palette_of(via);
  const Colour& header_colour = sent ? palette.sent : palette.received;
  std::string headers = '\n' + time_stamp() + via.name + (sent ? " sent:\n" : " recv:\n");
  if (frame.empty()) return header_colour.paint(headers + "empty packet!!\n");

  Packet rest = buf_dup_range(frame);
  if (rest.length() < frame.length()) return header_colour.paint(headers + "No space!!\n");
  if (dumper && dumper->dump) headers += dumper->dump(rest);

  std::string text = header_colour.paint(headers);
  if (via.trace & trace_flag::ascii) {
    text += palette.text.paint(ascii_dump(buf_to_data(rest)));
  } else if (via.trace & trace_flag::hex) {
    text += hex_dump(buf_to_data(frame));
  }
  return text;
}

}  // namespace

const Socket& console_trace_socket() { return console_socket; }

bool trace_open_console() {
  console_socket = sock_open_stdout();
  return static_cast<bool>(console_socket);
}

void trace_dump_packet(iface* via, TraceDirection direction, LinkClass link_class, const Packet& packet) {
  if (!via) return;
  const iface& traced = traced_iface(*via, link_class, packet);
  if (!(traced.trace & static_cast<uint16_t>(direction)) || !can_write(traced)) return;

  const trace_dumper* dumper = find_trace_dumper(link_class);
  if (direction == TraceDirection::received && is_unwanted_broadcast(traced, dumper, packet)) return;

  // The dumpers show addresses as names, for which no server may be asked here.
  const NoWait keep_processor;
  write(traced, frame_text(traced, direction, dumper, packet));
}

void trace_raw_dump(iface& via, TraceDirection direction, const Packet& packet) {
  if (!(via.trace & trace_flag::raw) || !can_write(via)) return;
  const char* way = direction == TraceDirection::sent ? "send" : "recv";
  write(via, strprintf("\n******* raw packet dump (%s %s)\n", way, via.name.c_str()) +
                 hex_dump(buf_to_data(packet)) + "*******\n");
}

void trace_log_line(iface& via, const char* format, ...) {
  if (!can_write(via)) return;
  va_list arguments;
  va_start(arguments, format);
  const std::string text = vstrprintf(format, arguments);
  va_end(arguments);
  write(via, time_stamp() + text + '\n');
}

void close_trace_outputs() {
  for (const auto& each : interfaces()) {
    if (goes_to_console(*each)) continue;
    sock_close(each->trace_socket);
    each->trace_file.clear();
  }
}

void trace_close_for_output() {
  for (const auto& each : interfaces()) {
    if (each->trace_socket.number() != current_process->output.number()) continue;
    each->trace = 0;
    sock_close(each->trace_socket);
  }
}

}  // namespace zorv
