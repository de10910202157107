// The dumpers of the routing protocols that other nodes speak on the link: FlexNet and NET/ROM.

#include <algorithm>

#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/ip_dump.h"
#include "mirt/kernel/trace/trace.h"
#include "mirt/net/ax25/address.h"

namespace mirt {
namespace {

constexpr const char* bad_header = "bad header\n";

std::string address_text(const std::array<uint8_t, 7>& address) { return ax25_addr_to_text(address); }
/// Decimal digits from `at`, up to the first other character.
unsigned read_number(const std::string& data, size_t& at) {
  unsigned value = 0;
  while (at < data.size() && is_digit(data[at])) value = value * 10 + static_cast<unsigned>(data[at++] - '0');
  return value;
}

std::string until_return(const std::string& data, size_t& at) {
  const size_t end = std::min(data.find('\r', at), data.size());
  std::string text = data.substr(at, end - at);
  at = end;
  return text;
}

/// The routing entries of one record, up to its carriage return. False when an entry is cut short.
bool flexnet_routes(TraceOut& out, const std::string& data, size_t& at) {
  while (at < data.size() && data[at] != '\r') {
    const char c = data[at];
    if (c == '+' || c == '-') {
      out.print(
          strprintf("Routing: %c (?"
                    "?)\n",
                    c));
      ++at;
    } else if (is_digit(c) || is_upper(c)) {
      if (data.size() - at < 8) return false;
      const std::string call = data.substr(at, 6);
      const unsigned low = static_cast<unsigned>(data[at + 6] - '0') & 0xFF;
      const unsigned high = static_cast<unsigned>(data[at + 7] - '0') & 0xFF;
      at += 8;
      const unsigned time = read_number(data, at);
      out.print("Routing: " + call + strprintf("  %2u-", low) + strprintf("%2u  ", high) +
                (time != 0 ? strprintf("Time %u\n", time) : std::string("Link down\n")));
    } else {
      out.print(strprintf("Routing: Unknown: %c\n", c));
      ++at;
    }
  }
  return true;
}

std::string text_field(Bytes bytes) {
  std::string text(text_of(bytes));
  if (const size_t nul = text.find('\0'); nul != text.npos) text.resize(nul);
  return text;
}

void netrom_routing(TraceOut& out, Packet& data) {
  const auto alias = buf_pull<6>(data);
  if (!alias) return out.print(bad_header);
  out.print(strprintf("NET/ROM Routing: %s\n", text_field(*alias).c_str()));
  constexpr int most_entries = 11;
  for (int entry = 0; entry < most_entries && data.length() >= 7; ++entry) {
    const auto record = buf_pull<21>(data);
    if (!record) return out.print(bad_header);
    std::array<uint8_t, 7> destination{};
    std::array<uint8_t, 7> neighbour{};
    std::copy_n(record->begin(), 7, destination.begin());
    std::copy_n(record->begin() + 13, 7, neighbour.begin());
    out.print(strprintf("%20s", address_text(destination).c_str()));
    out.print(strprintf("%8s", text_field(Bytes(*record).subspan(7, 6)).c_str()));
    out.print(strprintf("%16s", address_text(neighbour).c_str()));
    out.print(strprintf("%7u\n", (*record)[20]));
  }
}

constexpr uint8_t routing_broadcast = 0xFF;
/// A circuit index and id both of this value, with opcode 0, carry an IP datagram.
constexpr uint8_t ip_family = 12;
constexpr uint8_t choke_flag = 0x80;
constexpr uint8_t nak_flag = 0x40;
constexpr uint8_t more_flag = 0x20;
constexpr const char* indent = "         ";

/// The transport header: the circuit, two bytes whose meaning depends on the opcode, and the opcode
/// with its flags.
struct netrom_transport {
  uint8_t index;
  uint8_t id;
  uint8_t first;
  uint8_t second;
  uint8_t opcode;

  int kind() const { return opcode & 0x0F; }
};

std::optional<std::string> connect_request_text(Packet& data, const netrom_transport& t) {
  const int window = buf_pull_byte(data);
  const auto user = buf_pull<7>(data);
  const auto node = buf_pull<7>(data);
  if (window < 0 || !user || !node) return std::nullopt;
  return strprintf("%sconn rqst: ckt %d/%d wnd %d %s@%s", indent, t.index, t.id, window,
                   address_text(*user).c_str(), address_text(*node).c_str());
}

std::optional<std::string> connect_ack_text(Packet& data, const netrom_transport& t) {
  const int window = buf_pull_byte(data);
  if (window < 0) return std::nullopt;
  return strprintf("%sconn ack: ur ckt %d/%d my ckt %d/%d wnd %d", indent, t.index, t.id, t.first, t.second,
                   window);
}

/// The transport's line without its flags; nothing when the bytes that the opcode needs are missing.
std::optional<std::string> transport_text(Packet& data, const netrom_transport& t) {
  switch (t.kind()) {
    case 0: return strprintf("%sprotocol family %x, proto %x", indent, t.index, t.id);
    case 1: return connect_request_text(data, t);
    case 2: return connect_ack_text(data, t);
    case 3: return strprintf("%sdisc: ckt %d/%d", indent, t.index, t.id);
    case 4: return strprintf("%sdisc ack: ckt %d/%d", indent, t.index, t.id);
    case 5: return strprintf("%sinfo: ckt %d/%d txseq %d rxseq %d", indent, t.index, t.id, t.first, t.second);
    case 6:
      return strprintf("%sinfo ack: ckt %d/%d txseq %d rxseq %d", indent, t.index, t.id, t.first, t.second);
    default: return strprintf("%sunknown transport type %d", indent, t.kind());
  }
}

}  // namespace

void flexnet_trace_dump(TraceOut& out, Packet& data) {
  const std::string text = buf_to_text(data);
  buf_discard(data, data.length());
  out.print(strprintf("FLEXNET: len %zu\n", text.size()));
  for (size_t at = 0; at < text.size(); ++at) {
    const char type = text[at++];
    switch (type) {
      case '0': out.print("Link setup: " + until_return(text, at) + "\n"); break;
      case '1':
        out.print(strprintf("Measured RTT: %u\n", read_number(text, at)));
        until_return(text, at);
        break;
      case '2':
        out.print("Polling Packet\n");
        until_return(text, at);
        break;
      case '3':
        if (!flexnet_routes(out, text, at)) return out.print(bad_header);
        break;
      case '6': out.print("Route query: " + until_return(text, at) + "\n"); break;
      case '7': out.print("Route query response: " + until_return(text, at) + "\n"); break;
      default:
        out.print(strprintf("Unknown type: %u: ", static_cast<unsigned>(static_cast<uint8_t>(type))) +
                  until_return(text, at) + "\n");
    }
  }
}

void netrom_trace_dump(TraceOut& out, Packet& data, bool check) {
  std::array<uint8_t, 1> first{};
  if (buf_peek(data, first) == 1 && first[0] == routing_broadcast) {
    buf_discard(data, 1);
    return netrom_routing(out, data);
  }
  const auto origin = buf_pull<7>(data);
  const auto destination = buf_pull<7>(data);
  const int ttl = buf_pull_byte(data);
  if (!origin || !destination || ttl < 0) return out.print(bad_header);
  out.print(strprintf("NET/ROM: %s->%s ttl %d\n", address_text(*origin).c_str(),
                      address_text(*destination).c_str(), ttl));
  const auto header = buf_pull<5>(data);
  if (!header) return out.print(bad_header);
  const auto [index, id, first_byte, second_byte, opcode] = *header;
  const netrom_transport transport{index, id, first_byte, second_byte, opcode};
  if (transport.kind() == 0 && index == ip_family && id == ip_family) return ip_trace_dump(out, data, check);
  const auto text = transport_text(data, transport);
  if (!text) return out.print(bad_header);
  out.print(*text);
  if (opcode & choke_flag) out.print(" CHOKE");
  if (opcode & nak_flag) out.print(" NAK");
  if (opcode & more_flag) out.print(" MORE");
  out.print("\n");
}

}  // namespace mirt
