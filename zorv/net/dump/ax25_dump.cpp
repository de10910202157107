#include "zorv/kernel/text/text.h"
#include "zorv/net/ax25/frame.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/net/dump/dump.h"
#include "zorv/net/serial/kiss.h"

namespace zorv {
namespace {

/// What other stations may send, though the node does not.
constexpr uint8_t pid_x25 = 0x01;
constexpr uint8_t pid_texnet = 0xc3;
constexpr uint8_t pid_rarp = 0xce;
constexpr auto kiss_data_with_ack = static_cast<DriverParam>(12);
constexpr auto kiss_poll = static_cast<DriverParam>(14);

constexpr int kiss_time_unit_ms = 10;

const char* frame_type_name(uint8_t control) {
  constexpr std::pair<FrameType, const char*> names[] = {
      {FrameType::i, "I"},     {FrameType::sabm, "SABM"}, {FrameType::disc, "DISC"},
      {FrameType::dm, "DM"},   {FrameType::ua, "UA"},     {FrameType::rr, "RR"},
      {FrameType::rnr, "RNR"}, {FrameType::rej, "REJ"},   {FrameType::frmr, "FRMR"},
      {FrameType::ui, "UI"},
  };
  for (const auto& [type, name] : names) {
    if (type == ax25_frame_type(control)) return name;
  }
  return "[invalid]";
}

std::string address_text(const ax25_header& header) {
  std::string text = ax25_addr_to_text(header.source) + "->" + ax25_addr_to_text(header.dest);
  if (!header.digis.empty()) text += " v";
  for (const Callsign& digi : header.digis) {
    text += ' ' + ax25_addr_to_text(digi) + (digi[ssid_index] & ssid_bits::repeated ? "*" : "");
  }
  return text;
}

std::string control_text(uint8_t control, CmdRsp cmdrsp) {
  std::string text = strprintf(" %s", frame_type_name(control));
  if (control & poll_final_bit) {
    text += cmdrsp == CmdRsp::command ? "(P)" : cmdrsp == CmdRsp::response ? "(F)" : "(P/F)";
  }
  if (is_i_frame(control) || is_s_frame(control)) text += strprintf(" NR=%d", control_nr(control));
  if (is_i_frame(control)) text += strprintf(" NS=%d", control_ns(control));
  return text;
}

std::string protocol_dump(int pid, Packet& information, IpCheck check, int depth) {
  switch (pid) {
    case -1:
    case ax25_pid::segment: return "\n";
    case pid_x25: return " pid=X.25\n";
    case pid_texnet: return " pid=TEXNET\n";
    case ax25_pid::ip: return " pid=IP\n" + ip_dump(information, check, depth);
    case ax25_pid::arp: return " pid=ARP\n" + arp_dump(information);
    case pid_rarp: return " pid=RARP\n" + arp_dump(information);
    case ax25_pid::no_layer3: return " pid=Text\n";
    default: return strprintf(" pid=0x%x\n", pid);
  }
}

std::string information_dump(Packet& information, int depth) {
  const int pid = buf_pull_byte(information);
  if (pid != ax25_pid::segment) return protocol_dump(pid, information, IpCheck::checksum, depth);

  const int segment = buf_pull_byte(information);
  if (segment < 0) return " bad header!\n";
  const bool first = segment & segment_first;
  const std::string text = strprintf("%s remain %u", first ? " First seg;" : "", segment & segment_remaining);
  return text + protocol_dump(first ? buf_pull_byte(information) : pid, information, IpCheck::none, depth);
}

std::string frame_reject_text(Packet& information) {
  constexpr const char* reasons[] = {" Invalid control field", " Illegal I-field", " Too-long I-field",
                                     " Invalid seq number"};
  const auto fields = buf_pull<3>(information);
  if (!fields) return {};
  const auto [rejected, state, reason_bits] = *fields;
  std::string text =
      strprintf(": %s Vr = %d Vs = %d", frame_type_name(rejected), control_nr(state), control_ns(state));
  for (size_t bit = 0; bit < std::size(reasons); ++bit) {
    if (reason_bits >> bit & 1) text += reasons[bit];
  }
  return text;
}

std::string kiss_parameter_text(uint8_t type, int value) {
  if (kiss_command_of(type) == kiss_poll) return "Poll\n";
  if (value < 0) return "bad header\n";
  switch (kiss_command_of(type)) {
    case DriverParam::tx_delay: return strprintf("TX Delay: %d ms\n", value * kiss_time_unit_ms);
    case DriverParam::persist: return strprintf("Persistence: %d/256\n", value + 1);
    case DriverParam::slot_time: return strprintf("Slot time: %d ms\n", value * kiss_time_unit_ms);
    case DriverParam::tx_tail: return strprintf("TX Tail time: %d ms\n", value * kiss_time_unit_ms);
    case DriverParam::full_duplex: return strprintf("Duplex: %s\n", value != 0 ? "Full" : "Half");
    case DriverParam::hardware: return strprintf("Hardware %d\n", value);
    default: return strprintf("code %u arg %d\n", type, value);
  }
}

bool is_own_call_at(const iface& via, const Packet& frame, size_t offset) {
  Callsign destination{};
  if (buf_peek(frame, destination, offset) < callsign_length || callsign_empty(destination)) return false;
  if (ax25_addr_equal(destination, callsign_of(via.hwaddr))) return true;
  const auto& params = via.ax25_params;
  return params &&
         (ax25_addr_equal(destination, params->cdigi) || ax25_addr_equal(destination, params->bbscall));
}

}  // namespace

std::string ax25_dump(Packet& frame, int depth) {
  const auto header = ax25_header_decode(frame);
  if (!header || frame.empty()) return "AX25:  bad header!\n";

  const auto control = static_cast<uint8_t>(buf_pull_byte(frame));
  const std::string text = "AX25: " + address_text(*header) + control_text(control, header->cmdrsp);
  switch (ax25_frame_type(control)) {
    case FrameType::i:
    case FrameType::ui: return text + information_dump(frame, depth);
    case FrameType::frmr: return text + frame_reject_text(frame) + '\n';
    default: return text + '\n';
  }
}

std::string kiss_dump(Packet& frame) {
  if (frame.empty()) return "KISS: bad header\n";
  const auto type = static_cast<uint8_t>(buf_pull_byte(frame));
  if (static_cast<DriverParam>(type) == DriverParam::kiss_return) return "KISS: RETURN\n";

  const std::string text = strprintf("KISS: Port %d ", kiss_port_of(type));
  const DriverParam command = kiss_command_of(type);
  if (command == DriverParam::data || command == kiss_data_with_ack)
    return text + "Data\n" + ax25_dump(frame);
  return text + kiss_parameter_text(type, buf_pull_byte(frame));
}

bool ax25_is_for_us(const iface& via, const Packet& frame) { return is_own_call_at(via, frame, 0); }

bool kiss_is_for_us(const iface& via, const Packet& frame) {
  uint8_t type = 0;
  buf_peek(frame, {&type, 1});
  return kiss_command_of(type) == DriverParam::data && is_own_call_at(via, frame, 1);
}

}  // namespace zorv
