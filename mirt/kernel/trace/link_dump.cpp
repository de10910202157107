#include <algorithm>
#include <optional>

#include "mirt/kernel/core/text.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/trace.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ethernet/address.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr int red = 4;

namespace pid {
constexpr uint8_t segment = 0x08;
constexpr uint8_t x25 = 0x01;
constexpr uint8_t texnet = 0xC3;
constexpr uint8_t ip = 0xCC;
constexpr uint8_t arp = 0xCD;
constexpr uint8_t flexnet = 0xCE;
constexpr uint8_t netrom = 0xCF;
constexpr uint8_t text = 0xF0;
}  // namespace pid

namespace control {
constexpr uint8_t ui = 0x03;
constexpr uint8_t sabm = 0x2F;
constexpr uint8_t ua = 0x63;
constexpr uint8_t frmr = 0x87;
constexpr uint8_t poll_final = 0x10;
}  // namespace control

constexpr uint8_t address_end = 0x01;
constexpr uint8_t command_bit = 0x80;
constexpr uint8_t repeated_bit = 0x80;
constexpr uint8_t dama_clear_bit = 0x20;
constexpr uint8_t rmnc_bit = 0x01;
constexpr uint8_t rmnc_poll = 0x02;

constexpr const char* bad_header = "bad header\n";

/// The frame's type: I frames by their low bit, supervisory ones by their low four bits, the others
/// without the P/F bit.
uint8_t frame_type(uint8_t c) {
  if (!(c & 1)) return 0;
  if ((c & 3) == 3) return c & static_cast<uint8_t>(~control::poll_final);
  return c & 0x0F;
}

bool is_i_frame(uint8_t type) { return type == 0; }
bool is_s_frame(uint8_t type) { return type == 0x01 || type == 0x05 || type == 0x09; }

const char* type_name(uint8_t type) {
  switch (type) {
    case 0x00: return "I";
    case 0x01: return "RR";
    case 0x05: return "RNR";
    case 0x09: return "REJ";
    case control::ui: return "UI";
    case 0x0F: return "DM";
    case control::sabm: return "SABM";
    case 0x43: return "DISC";
    case control::ua: return "UA";
    case control::frmr: return "FRMR";
    default: return "[invalid]";
  }
}

std::string address_text(const std::array<uint8_t, 7>& address) { return ax25_addr_to_text(address); }

/// Six characters of six bits, high bits first, then the SSID in the low half of the last byte.
std::string rmnc_destination(const std::array<uint8_t, 7>& header) {
  uint64_t bits = 0;
  for (int i = 2; i <= 5; ++i) bits = bits << 8 | header[i];
  bits = bits << 4 | header[6] >> 4;
  std::string call;
  for (int i = 5; i >= 0; --i) call += static_cast<char>((bits >> (6 * i) & 0x3F) + 32);
  if (header[6] & 0x0F) call += strprintf("-%d", header[6] & 0x0F);
  return call;
}

unsigned qso_number(uint8_t first, uint8_t second) { return first * 64u + second / 4u; }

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

void ax25_payload(TraceOut& out, Packet& frame, bool dama) {
  bool check = true;
  int id = buf_pull_byte(frame);
  if (id < 0) return out.print(bad_header);
  if (id == pid::segment) {
    const int segment = buf_pull_byte(frame);
    if (segment < 0) return out.print(bad_header);
    const bool first = segment & 0x80;
    out.print(strprintf("%s remain %u", first ? " First seg;" : "", segment & 0x7F));
    if (!first) return out.print(dama ? " [DAMA]\n" : "\n");
    id = buf_pull_byte(frame);
    if (id < 0) return out.print(bad_header);
    check = false;
  }
  bool ipcam = false;
  if (id == pid::text && frame.begin() != frame.end()) {
    const Bytes first = *frame.begin();
    ipcam = first.size() >= 20 && first[0] == 0x45 && first[1] == 0x00 && first[2] < 2;
  }
  if (dama) out.print(" [DAMA]");
  out.colour(15);
  out.print(" pid=");
  if (ipcam) id = pid::ip;
  switch (id) {
    case pid::x25: return out.print("X.25\n");
    case pid::texnet: return out.print("TEXNET\n");
    case pid::ip:
      out.colour(trace_colour::yellow);
      out.print(ipcam ? "IPCAM\n" : "IP\n");
      return ip_trace_dump(out, frame, check);
    case pid::arp:
      out.colour(trace_colour::yellow);
      out.print("ARP\n");
      return arp_trace_dump(out, frame);
    case pid::flexnet:
      out.colour(trace_colour::light_magenta);
      out.print("FLEXNET\n");
      if constexpr (!release::mirt4) flexnet_trace_dump(out, frame);
      return;
    case pid::netrom:
      out.colour(trace_colour::light_blue);
      out.print("NET/ROM\n");
      if constexpr (!release::mirt4) netrom_trace_dump(out, frame, check);
      return;
    case pid::text: return out.print("Text\n");
    default: out.colour(red); out.print(strprintf("0x%x\n", static_cast<unsigned>(id)));
  }
}

}  // namespace

void kiss_trace_dump(TraceOut& out, Packet& frame, bool check) {
  const int type = buf_pull_byte(frame);
  if (type < 0) return out.print(bad_header);
  if (type & 0x0F) {
    out.print("KISS: ");
    if (type == 0xFF) return out.print("RETURN\n");
    const int argument = buf_pull_byte(frame);
    if (argument < 0) return out.print(bad_header);
    const auto arg = static_cast<unsigned>(argument);
    switch (type) {
      case 1: return out.print(strprintf("TxDelay %u ms\n", arg * 10));
      case 2: return out.print(strprintf("Persistence %u/256\n", arg + 1));
      case 3: return out.print(strprintf("SlotTime %u ms\n", arg * 10));
      case 4: return out.print(strprintf("TxTail %u ms\n", arg * 10));
      case 5: return out.print(strprintf("%sduplex\n", arg != 0 ? "Full" : "Half"));
      case 6: return out.print(strprintf("Hardware %u\n", arg));
      default: return out.print(strprintf("code %u arg %u\n", static_cast<unsigned>(type), arg));
    }
  }
  if (type >> 4) out.print(strprintf("(%d) ", type >> 4));
  ax25_trace_dump(out, frame, check);
}

void ax25_trace_dump(TraceOut& out, Packet& frame, bool) {
  const auto destination = buf_pull<7>(frame);
  const bool rmnc = !release::mirt4 && destination && ((*destination)[1] & rmnc_bit);
  out.print(rmnc ? "RMNC: " : "AX25: ");
  if (!destination) return out.print(bad_header);

  const char* poll_final = "(P/F)";
  bool dama = false;
  if (rmnc) {
    const auto& header = *destination;
    out.print(
        strprintf("Dest: %s QSO: %u ", rmnc_destination(header).c_str(), qso_number(header[0], header[1])));
    poll_final = header[1] & rmnc_poll ? "(P)" : "(F)";
  } else {
    const auto source = buf_pull<7>(frame);
    if (!source) return out.print(bad_header);
    out.print(strprintf("%s->%s ", address_text(*source).c_str(), address_text(*destination).c_str()));
    dama = !release::mirt4 && !((*source)[6] & dama_clear_bit);
    const bool to_command = (*destination)[6] & command_bit;
    if (to_command != (((*source)[6] & command_bit) != 0)) poll_final = to_command ? "(P)" : "(F)";
    if (!((*source)[6] & address_end)) {
      out.print("v ");
      for (;;) {
        const auto digipeater = buf_pull<7>(frame);
        if (!digipeater) return out.print(bad_header);
        out.print(strprintf("%s%s ", address_text(*digipeater).c_str(),
                            (*digipeater)[6] & repeated_bit ? "*" : ""));
        if ((*digipeater)[6] & address_end) break;
      }
    }
  }

  const int c = buf_pull_byte(frame);
  if (c < 0) return out.print(bad_header);
  const auto control_byte = static_cast<uint8_t>(c);
  const uint8_t type = frame_type(control_byte);
  if (!release::mirt4 && (type == control::ua || type == control::sabm) && frame.length() >= 2) {
    const auto qso = *buf_pull<2>(frame);
    const unsigned number = qso_number(qso[0], qso[1]);
    out.print(rmnc && type == control::ua ? strprintf("<-> %u ", number) : strprintf("(QSO: %u) ", number));
  }
  out.print(type_name(type));
  if (control_byte & control::poll_final) out.print(poll_final);
  if (is_i_frame(type) || is_s_frame(type)) out.print(strprintf(" NR=%d", control_byte >> 5 & 7));
  if (is_i_frame(type)) out.print(strprintf(" NS=%d", control_byte >> 1 & 7));

  if (is_i_frame(type) || type == control::ui) return ax25_payload(out, frame, dama);
  if (type == control::frmr && frame.length() >= 3) {
    const auto reason = *buf_pull<3>(frame);
    out.print(strprintf("\nVr=%d Vs=%d", reason[1] >> 5 & 7, reason[1] >> 1 & 7));
    if (reason[2] & 0x01) out.print(" Invalid control field");
    if (reason[2] & 0x02) out.print(" Illegal I-field");
    if (reason[2] & 0x04) out.print(" Too-long I-field");
    if (reason[2] & 0x08) out.print(" Invalid seq number");
    return out.print(strprintf(": %s\n", type_name(frame_type(reason[0]))));
  }
  out.print(strprintf(" %s\n", dama ? "[DAMA] " : ""));
}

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
  if (buf_peek(data, first) == 1 && first[0] == 0xFF) {
    buf_discard(data, 1);
    return netrom_routing(out, data);
  }
  const auto origin = buf_pull<7>(data);
  const auto destination = buf_pull<7>(data);
  const int ttl = buf_pull_byte(data);
  if (!origin || !destination || ttl < 0) return out.print(bad_header);
  out.print(strprintf("NET/ROM: %s->%s ttl %d\n", address_text(*origin).c_str(),
                      address_text(*destination).c_str(), ttl));
  const auto transport = buf_pull<5>(data);
  if (!transport) return out.print(bad_header);
  const auto [index, id, first_byte, second_byte, opcode] = *transport;
  constexpr const char* indent = "         ";
  switch (opcode & 0x0F) {
    case 0:
      if (index == 12 && id == 12) return ip_trace_dump(out, data, check);
      out.print(strprintf("%sprotocol family %x, proto %x", indent, index, id));
      break;
    case 1: {
      const int window = buf_pull_byte(data);
      const auto user = buf_pull<7>(data);
      const auto node = buf_pull<7>(data);
      if (window < 0 || !user || !node) return out.print(bad_header);
      out.print(strprintf("%sconn rqst: ckt %d/%d wnd %d %s@%s", indent, index, id, window,
                          address_text(*user).c_str(), address_text(*node).c_str()));
      break;
    }
    case 2: {
      const int window = buf_pull_byte(data);
      if (window < 0) return out.print(bad_header);
      out.print(strprintf("%sconn ack: ur ckt %d/%d my ckt %d/%d wnd %d", indent, index, id, first_byte,
                          second_byte, window));
      break;
    }
    case 3: out.print(strprintf("%sdisc: ckt %d/%d", indent, index, id)); break;
    case 4: out.print(strprintf("%sdisc ack: ckt %d/%d", indent, index, id)); break;
    case 5:
      out.print(strprintf("%sinfo: ckt %d/%d txseq %d rxseq %d", indent, index, id, first_byte, second_byte));
      break;
    case 6:
      out.print(
          strprintf("%sinfo ack: ckt %d/%d txseq %d rxseq %d", indent, index, id, first_byte, second_byte));
      break;
    default: out.print(strprintf("%sunknown transport type %d", indent, opcode & 0x0F));
  }
  if (opcode & 0x80) out.print(" CHOKE");
  if (opcode & 0x40) out.print(" NAK");
  if (opcode & 0x20) out.print(" MORE");
  out.print("\n");
}

void ether_trace_dump(TraceOut& out, Packet& frame, bool) {
  const size_t length = frame.length();
  const auto header = buf_pull<14>(frame);
  if (!header) return out.print(bad_header);
  const Bytes bytes(*header);
  out.print(strprintf("Ether: len %zu %s->%s type ", length, ether_format_addr(bytes.subspan(6, 6)).c_str(),
                      ether_format_addr(bytes.first(6)).c_str()));
  const unsigned type = (*header)[12] << 8 | (*header)[13];
  switch (type) {
    case 0x0800: out.print("IP\n"); return ip_trace_dump(out, frame, true);
    case 0x0806:
    case 0x8035:
      out.print(strprintf("%sARP\n", type == 0x8035 ? "REV" : ""));
      return arp_trace_dump(out, frame);
    default: out.print(strprintf("0x%x\n", type));
  }
}

bool ax25_trace_addr_test(const iface& interface, const Packet& frame) {
  std::array<uint8_t, 7> destination{};
  const Bytes call = iface_link_address(interface);
  if (buf_peek(frame, destination) != destination.size() || call.size() != destination.size()) return false;
  // The call and its SSID; the other bits of the last byte say nothing of who it is.
  return std::equal(destination.begin(), destination.begin() + 6, call.begin()) &&
         (destination[6] & 0x1E) == (call[6] & 0x1E);
}

bool kiss_trace_addr_test(const iface& interface, const Packet& frame) {
  std::array<uint8_t, 1> type{};
  if (buf_peek(frame, type) != 1 || (type[0] & 0x0F) != 0) return false;
  return ax25_trace_addr_test(interface, buf_dup_range(frame, 1));
}

bool ether_trace_addr_test(const iface&, const Packet& frame) {
  std::array<uint8_t, 1> first{};
  return buf_peek(frame, first) == 1 && !(first[0] & 1);
}

}  // namespace mirt
