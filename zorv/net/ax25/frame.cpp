#include "zorv/net/ax25/frame.h"

#include <algorithm>

namespace zorv {
namespace {

/// `marked` is the C bit of the destination and the source, and the H bit of a digipeater.
uint8_t* put_address(uint8_t* at, Callsign call, bool marked, bool last) {
  call[ssid_index] &= ssid_bits::reserved | ssid_bits::ssid;
  if (marked) call[ssid_index] |= ssid_bits::command;
  if (last) call[ssid_index] |= ssid_bits::last_address;
  return std::copy(call.begin(), call.end(), at);
}

/// Clears the extension bit, which belongs to the frame and not to the callsign, and returns it.
bool take_last_mark(Callsign& call) {
  const bool last = call[ssid_index] & ssid_bits::last_address;
  call[ssid_index] &= static_cast<uint8_t>(~ssid_bits::last_address);
  return last;
}

CmdRsp cmdrsp_of(const Callsign& dest, const Callsign& source) {
  const bool dest_bit = dest[ssid_index] & ssid_bits::command;
  const bool source_bit = source[ssid_index] & ssid_bits::command;
  if (dest_bit == source_bit) return CmdRsp::old_version;
  return source_bit ? CmdRsp::response : CmdRsp::command;
}

}  // namespace

bool ax25_header_encode(const ax25_header& header, Packet& packet) {
  const size_t ndigis = header.digis.size();
  if (ndigis > max_digipeaters) return false;

  uint8_t* at = buf_push_header(packet, (2 + ndigis) * callsign_length).data();
  at = put_address(at, header.dest, header.cmdrsp == CmdRsp::command, false);
  at = put_address(at, header.source, header.cmdrsp == CmdRsp::response, ndigis == 0);
  for (size_t i = 0; i < ndigis; ++i) {
    at = put_address(at, header.digis[i], i < header.nextdigi, i + 1 == ndigis);
  }
  return true;
}

std::optional<ax25_header> ax25_header_decode(Packet& packet) {
  const auto dest = buf_pull<callsign_length>(packet);
  const auto source = buf_pull<callsign_length>(packet);
  if (!dest || !source) return std::nullopt;

  ax25_header header{.dest = *dest, .source = *source, .cmdrsp = cmdrsp_of(*dest, *source)};
  for (bool last = take_last_mark(header.source); !last;) {
    auto digi = buf_pull<callsign_length>(packet);
    if (!digi || header.digis.size() == max_digipeaters) return std::nullopt;
    last = take_last_mark(*digi);
    if ((*digi)[ssid_index] & ssid_bits::repeated) ++header.nextdigi;
    header.digis.push_back(*digi);
  }
  return header;
}

}  // namespace zorv
