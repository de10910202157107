#pragma once

#include <string>
#include <vector>

#include "mirt/kernel/core/packet.h"
#include "mirt/net/ip/ip_header.h"

/// The trace's dumpers for IP and what it carries, and for ARP. Each takes its header off the packet
/// copy that it is given and writes its lines, with their colours; the packet trace shows them. A
/// header that is cut short ends the dump with "bad header".
namespace mirt {

/// Screen colours of the lines: each piece of text keeps the colour that was set before it.
namespace trace_colour {
constexpr int unchanged = -1;
constexpr int light_blue = 9;
constexpr int light_green = 10;
constexpr int light_cyan = 11;
constexpr int light_magenta = 13;
constexpr int yellow = 14;
}  // namespace trace_colour

/// The longest text that one print of the trace writes: the rest is cut.
constexpr size_t trace_text_limit = 255;

/// What a dump writes. mirt4's dumpers set no colours.
struct TraceOut {
  struct Piece {
    int colour;
    std::string text;
  };
  std::vector<Piece> pieces;

  void colour(int value);
  void print(std::string text);
  /// The text alone.
  std::string text() const;
};

/// Checksums are verified only with `check` set. May wait, as showing an address may.
void ip_trace_dump(TraceOut& out, Packet& datagram, bool check);
void icmp_trace_dump(TraceOut& out, Packet& message, bool check);
void udp_trace_dump(TraceOut& out, Packet& datagram, const pseudo_header& pseudo, bool check);
void tcp_trace_dump(TraceOut& out, Packet& segment, const pseudo_header& pseudo, bool check);
void arp_trace_dump(TraceOut& out, Packet& packet);

/// A domain message, as UDP shows one to or from port 53; one that does not decode shows nothing.
void domain_trace_dump(TraceOut& out, Packet& message);

/// One resource record's line.
struct resource_record;
std::string domain_trace_record(const resource_record& record);

}  // namespace mirt
