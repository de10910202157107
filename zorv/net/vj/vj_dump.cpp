#include "zorv/kernel/text/text.h"
#include "zorv/net/dump/dump.h"
#include "zorv/net/ip/ip_header.h"
#include "zorv/net/vj/vj.h"

namespace zorv {

std::string vj_dump(Packet& packet) {
  constexpr const char* cut_short = "bad header\n";
  const int mask = buf_pull_byte(packet);
  const int slot = mask & vj_change::slot ? buf_pull_byte(packet) : 0;
  const int checksum = buf_pull_be16(packet);
  if (checksum == -1) return cut_short;
  std::string text = strprintf("\tchanges: 0x%02x", mask);
  if (mask & vj_change::slot) text += strprintf("   connection: 0x%02x", slot);
  text += strprintf("   TCP checksum: 0x%04x%s\n", checksum, mask & vj_change::push ? "   PUSH" : "");

  const auto show = [&](uint8_t bit, const char* label) {
    if (!(mask & bit)) return true;
    const auto delta = vj_pull_delta(packet);
    text += delta ? strprintf("\t%s: 0x%02x", label, *delta) : cut_short;
    return delta.has_value();
  };
  if ((mask & vj_change::specials) == vj_change::echoed_data) {
    text += "\tdelta ACK and delta SEQ implied by length of data\n";
  } else if ((mask & vj_change::specials) == vj_change::one_way_data) {
    text += "\tdelta SEQ implied by length of data\n";
  } else if (!show(vj_change::urgent, "Urgent pointer") || !show(vj_change::window, "delta WINDOW") ||
             !show(vj_change::ack, "delta ACK") || !show(vj_change::seq, "delta SEQ")) {
    return text;
  }
  if (!show(vj_change::id, "delta ID")) return text;
  return text + (mask & vj_change::id ? "\n" : "\tincrement ID\n");
}

std::string vj_uncompressed_dump(Packet& packet, std::string (*label)(int slot)) {
  auto start = buf_pull<vj_slot_offset + 1>(packet);
  if (!start) return "bad header\n";
  const std::string text = label(std::exchange(start->back(), ip_protocol::tcp));
  start->front() &= 0x4f;
  std::copy(start->begin(), start->end(), buf_push_header(packet, start->size()).begin());
  return text + ip_dump(packet);
}

std::string slip_dump(Packet& frame) {
  uint8_t first = 0;
  buf_peek(frame, {&first, 1});
  const size_t length = frame.length();
  if (first >= static_cast<uint8_t>(VjType::compressed))
    return strprintf("serial line VJ Compressed TCP: len %3zu\n", length) + vj_dump(frame);
  if (first < static_cast<uint8_t>(VjType::uncompressed))
    return strprintf("serial line IP: len: %3zu\n", length) + ip_dump(frame);
  return strprintf("serial line VJ Uncompressed TCP: len %3zu\n", length) +
         vj_uncompressed_dump(frame, [](int slot) { return strprintf("\tconnection ID = %d\n", slot); });
}

}  // namespace zorv
