#include "zorv/kernel/text/text.h"
#include "zorv/net/dump/dump.h"
#include "zorv/net/ppp/framing.h"
#include "zorv/net/ppp/ppp.h"
#include "zorv/net/vj/vj.h"

namespace zorv {

std::string ppp_dump(Packet& frame) {
  std::string text = strprintf("PPP: len %3zu\t", frame.length());
  std::array<uint8_t, 2> start{};
  buf_peek(frame, start);
  if (start[0] != ppp_all_stations) {
    text += "(compressed ALL/UI)\t";
  } else if (start[1] != ppp_ui) {
    text += "(missing UI!)\t";
  } else {
    buf_discard(frame, start.size());
  }

  const int first = buf_pull_byte(frame);
  const int last = first & 1 ? first : buf_pull_byte(frame);
  if (last == -1) return text + "bad header\n";
  text += first & 1 ? "compressed " : last & 1 ? "" : "(not odd!) ";
  text += "protocol: ";
  switch (const int protocol = first & 1 ? first : first << 8 | last) {
    case ppp_protocol::ip: return text + "IP\n" + ip_dump(frame);
    case ppp_protocol::vj_compressed: return text + "VJ Compressed TCP/IP\n" + vj_dump(frame);
    case ppp_protocol::vj_uncompressed:
      return text + "VJ Uncompressed TCP/IP\n" +
             vj_uncompressed_dump(frame, [](int slot) { return strprintf("\tconnection 0x%02x\n", slot); });
    case ppp_protocol::ipcp: return text + "IPCP\n";
    case ppp_protocol::lcp: return text + "LCP\n";
    case ppp_protocol::pap: return text + "PAP\n";
    default: return text + strprintf("unknown 0x%04x\n", protocol);
  }
}

}  // namespace zorv
