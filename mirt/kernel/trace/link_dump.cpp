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

// The plain colours of the screen's palette, where the IP dumps use the light ones.
constexpr int blue = 1;
constexpr int red = 4;
constexpr int magenta = 5;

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
/// Supervisory frames by their low two bits, also those of a type that has no name here.
bool is_s_frame(uint8_t type) { return (type & 3) == 1; }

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
      out.colour(magenta);
      out.print("FLEXNET\n");
      if constexpr (!release::mirt4) flexnet_trace_dump(out, frame);
      return;
    case pid::netrom:
      out.colour(blue);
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
