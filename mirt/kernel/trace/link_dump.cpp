#include <algorithm>
#include <optional>

#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/ip_dump.h"
#include "mirt/kernel/trace/trace.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/frame.h"
#include "mirt/net/ethernet/ether_header.h"
#include "mirt/release.h"

namespace mirt {
namespace {

// The plain colours of the screen's palette, where the IP dumps use the light ones.
constexpr int blue = 1;
constexpr int red = 4;
constexpr int magenta = 5;

constexpr uint8_t rmnc_bit = 0x01;
constexpr uint8_t rmnc_poll = 0x02;

constexpr const char* bad_header = "bad header\n";

const char* type_name(Ax25Type type) {
  switch (type) {
    case Ax25Type::i: return "I";
    case Ax25Type::rr: return "RR";
    case Ax25Type::rnr: return "RNR";
    case Ax25Type::rej: return "REJ";
    case Ax25Type::ui: return "UI";
    case Ax25Type::dm: return "DM";
    case Ax25Type::sabm: return "SABM";
    case Ax25Type::disc: return "DISC";
    case Ax25Type::ua: return "UA";
    case Ax25Type::frmr: return "FRMR";
    default: return "[invalid]";
  }
}

std::string address_text(const uint8_t* address) {
  return ax25_addr_to_text(Bytes(address, ax25_address_length));
}

/// Six characters of six bits, high bits first, then the SSID in the low half of the last byte.
std::string rmnc_destination(const Ax25Address& header) {
  uint64_t bits = 0;
  for (int i = 2; i <= 5; ++i) bits = bits << 8 | header[i];
  bits = bits << 4 | header[6] >> 4;
  std::string call;
  for (int i = 5; i >= 0; --i) call += static_cast<char>((bits >> (6 * i) & 0x3F) + 32);
  if (header[6] & 0x0F) call += strprintf("-%d", header[6] & 0x0F);
  return call;
}

unsigned qso_number(uint8_t first, uint8_t second) { return first * 64u + second / 4u; }

/// A segment shows its place. Only a first segment goes on, to the protocol id that it carries;
/// nothing when the dump ends here.
std::optional<int> segment_payload_id(TraceOut& out, Packet& frame, bool dama) {
  const int segment = buf_pull_byte(frame);
  if (segment < 0) {
    out.print(bad_header);
    return std::nullopt;
  }
  const bool first = segment & ax25_segment_first;
  out.print(strprintf("%s remain %u", first ? " First seg;" : "", segment & ax25_segment_remaining));
  if (!first) {
    out.print(dama ? " [DAMA]\n" : "\n");
    return std::nullopt;
  }
  const int id = buf_pull_byte(frame);
  if (id < 0) {
    out.print(bad_header);
    return std::nullopt;
  }
  return id;
}

/// Text whose first bytes look like an IP header is a datagram sent without the IP protocol id.
bool is_ipcam(int id, Packet& frame) {
  if (id != ax25_pid::text || frame.begin() == frame.end()) return false;
  const Bytes first = *frame.begin();
  return first.size() >= 20 && first[0] == 0x45 && first[1] == 0x00 && first[2] < 2;
}

void pid_dump(TraceOut& out, Packet& frame, int id, bool ipcam, bool check) {
  switch (id) {
    case ax25_pid::x25: return out.print("X.25\n");
    case ax25_pid::texnet: return out.print("TEXNET\n");
    case ax25_pid::ip:
      out.colour(trace_colour::yellow);
      out.print(ipcam ? "IPCAM\n" : "IP\n");
      return ip_trace_dump(out, frame, check);
    case ax25_pid::arp:
      out.colour(trace_colour::yellow);
      out.print("ARP\n");
      return arp_trace_dump(out, frame);
    case ax25_pid::flexnet:
      out.colour(magenta);
      out.print("FLEXNET\n");
      if constexpr (!release::mirt4) flexnet_trace_dump(out, frame);
      return;
    case ax25_pid::netrom:
      out.colour(blue);
      out.print("NET/ROM\n");
      if constexpr (!release::mirt4) netrom_trace_dump(out, frame, check);
      return;
    case ax25_pid::text: return out.print("Text\n");
    default: out.colour(red); out.print(strprintf("0x%x\n", static_cast<unsigned>(id)));
  }
}

void ax25_payload(TraceOut& out, Packet& frame, std::optional<uint8_t> pid, bool dama) {
  if (!pid) return out.print(bad_header);
  int id = *pid;
  // A segment holds only part of a datagram, so its checksums cannot be checked.
  const bool segmented = id == ax25_pid::segment;
  if (segmented) {
    const auto carried = segment_payload_id(out, frame, dama);
    if (!carried) return;
    id = *carried;
  }
  const bool ipcam = is_ipcam(id, frame);
  if (dama) out.print(" [DAMA]");
  out.colour(15);
  out.print(" pid=");
  pid_dump(out, frame, ipcam ? ax25_pid::ip : id, ipcam, !segmented);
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

namespace {

/// How the front of a frame reads, whichever way it was read.
struct front_text {
  const char* poll_final = "(P/F)";
  bool dama = false;
  bool rmnc = false;
};

const char* poll_final_text(Ax25Role role) {
  switch (role) {
    case Ax25Role::command: return "(P)";
    case Ax25Role::response: return "(F)";
    case Ax25Role::old_version: break;
  }
  return "(P/F)";
}

/// The source, the destination and the digipeaters of a decoded header.
front_text dump_header(TraceOut& out, const ax25_header& header) {
  const ax25_path& path = header.path;
  out.print(strprintf("%s->%s ", address_text(path.source()).c_str(), address_text(path.dest()).c_str()));
  if (path.digipeaters() != 0) out.print("v ");
  for (size_t n = 2; n < path.addresses(); ++n) {
    out.print(strprintf("%s%s ", address_text(path.address(n)).c_str(), path.repeated(n) ? "*" : ""));
  }
  return {poll_final_text(header.role), ax25_has_dama() && header.dama_master(), false};
}

/// A frame that the decoder refuses (its address field cut short, too long, or marked last in the wrong
/// place) is shown as far as its addresses go, each read in turn up to the one marked last. False, with
/// the line ended, when the field is cut short.
bool dump_refused_addresses(TraceOut& out, Packet& frame, const Ax25Address& destination, front_text& front) {
  const auto source = buf_pull<ax25_address_length>(frame);
  if (!source) return out.print(bad_header), false;
  out.print(
      strprintf("%s->%s ", address_text(source->data()).c_str(), address_text(destination.data()).c_str()));
  front.dama = ax25_has_dama() && ax25_addr_dama_master(source->data());
  const bool to_command = ax25_addr_high_bit(destination.data());
  if (to_command != ax25_addr_high_bit(source->data())) front.poll_final = to_command ? "(P)" : "(F)";
  if (ax25_addr_is_last(source->data())) return true;
  out.print("v ");
  for (;;) {
    const auto digipeater = buf_pull<ax25_address_length>(frame);
    if (!digipeater) return out.print(bad_header), false;
    out.print(strprintf("%s%s ", address_text(digipeater->data()).c_str(),
                        ax25_addr_high_bit(digipeater->data()) ? "*" : ""));
    if (ax25_addr_is_last(digipeater->data())) return true;
  }
}

/// The control byte and, in I and UI frames, the protocol id, after a front that was not decoded.
std::optional<std::pair<ax25_control, std::optional<uint8_t>>> pull_control(Packet& frame) {
  const int c = buf_pull_byte(frame);
  if (c < 0) return std::nullopt;
  const ax25_control control = ax25_control_decode(static_cast<uint8_t>(c));
  std::optional<uint8_t> pid;
  if (ax25_is_i(control.type) || control.type == Ax25Type::ui) {
    if (const int id = buf_pull_byte(frame); id >= 0) pid = static_cast<uint8_t>(id);
  }
  return std::pair{control, pid};
}

/// An RMNC header stands where the destination would: its second byte carries the end bit, which the
/// shifted characters of a call never do.
bool is_rmnc(const Ax25Address& first) { return !release::mirt4 && (first[1] & rmnc_bit); }

front_text dump_rmnc(TraceOut& out, const Ax25Address& header) {
  out.print(
      strprintf("Dest: %s QSO: %u ", rmnc_destination(header).c_str(), qso_number(header[0], header[1])));
  return {header[1] & rmnc_poll ? "(P)" : "(F)", false, true};
}

/// The three bytes of a FRMR: the rejected control byte, the link's numbers, and why.
void dump_frmr(TraceOut& out, Packet& frame) {
  const auto reason = *buf_pull<3>(frame);
  const ax25_control numbers = ax25_control_decode(reason[1]);
  out.print(strprintf("\nVr=%d Vs=%d", numbers.nr, numbers.ns));
  if (reason[2] & 0x01) out.print(" Invalid control field");
  if (reason[2] & 0x02) out.print(" Illegal I-field");
  if (reason[2] & 0x04) out.print(" Too-long I-field");
  if (reason[2] & 0x08) out.print(" Invalid seq number");
  out.print(strprintf(": %s\n", type_name(ax25_control_decode(reason[0]).type)));
}

/// Everything from the control byte on.
void dump_frame(TraceOut& out, Packet& frame, const front_text& front, const ax25_control& control,
                std::optional<uint8_t> pid) {
  const Ax25Type type = control.type;
  if (!release::mirt4 && (type == Ax25Type::ua || type == Ax25Type::sabm) && frame.length() >= 2) {
    const auto qso = *buf_pull<2>(frame);
    const unsigned number = qso_number(qso[0], qso[1]);
    out.print(front.rmnc && type == Ax25Type::ua ? strprintf("<-> %u ", number)
                                                 : strprintf("(QSO: %u) ", number));
  }
  out.print(type_name(type));
  if (control.poll_final) out.print(front.poll_final);
  if (ax25_is_i(type) || ax25_is_s(type)) out.print(strprintf(" NR=%d", control.nr));
  if (ax25_is_i(type)) out.print(strprintf(" NS=%d", control.ns));

  if (ax25_is_i(type) || type == Ax25Type::ui) return ax25_payload(out, frame, pid, front.dama);
  if (type == Ax25Type::frmr && frame.length() >= 3) return dump_frmr(out, frame);
  out.print(strprintf(" %s\n", front.dama ? "[DAMA] " : ""));
}

/// A frame that the header decoder refuses: an RMNC header, or an address field that is not whole.
void dump_undecoded(TraceOut& out, Packet& frame) {
  const auto first = buf_pull<ax25_address_length>(frame);
  const bool rmnc = first && is_rmnc(*first);
  out.print(rmnc ? "RMNC: " : "AX25: ");
  if (!first) return out.print(bad_header);
  front_text front;
  if (rmnc) {
    front = dump_rmnc(out, *first);
  } else if (!dump_refused_addresses(out, frame, *first, front)) {
    return;
  }
  const auto control = pull_control(frame);
  if (!control) return out.print(bad_header);
  dump_frame(out, frame, front, control->first, control->second);
}

}  // namespace

void ax25_trace_dump(TraceOut& out, Packet& frame, bool) {
  Ax25Address first{};
  const bool rmnc = buf_peek(frame, first) == first.size() && is_rmnc(first);
  const std::optional<ax25_header> header = rmnc ? std::nullopt : ax25_header_decode(frame);
  if (!header) return dump_undecoded(out, frame);
  out.print("AX25: ");
  const front_text front = dump_header(out, *header);
  const ax25_control control{header->type, header->nr, header->ns, header->poll_final};
  dump_frame(out, frame, front, control, header->pid);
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
  Ax25Address destination{};
  const Bytes call = iface_link_address(interface);
  if (buf_peek(frame, destination) != destination.size() || call.size() != destination.size()) return false;
  return ax25_addr_equal(destination.data(), call.data());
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
