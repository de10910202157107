#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zorv/kernel/core/packet.h"
#include "zorv/net/ax25/callsign.h"

/// The AX.25 wire format, modulo 8: the address field, a control byte and, in I and UI frames, a protocol
/// identifier (PID) in front of the information.
namespace zorv {

constexpr size_t max_digipeaters = 7;

/// A full address field, the control byte and the PID.
constexpr size_t longest_ax25_header = (2 + max_digipeaters) * callsign_length + 2;

/// Version 1 frames, whose two C bits are equal, are neither commands nor responses.
enum class CmdRsp { old_version, command, response };

struct ax25_header {
  Callsign dest{};
  Callsign source{};
  std::vector<Callsign> digis;  ///< in the order that the frame visits them
  size_t nextdigi = 0;          ///< how many of them have repeated it
  CmdRsp cmdrsp = CmdRsp::old_version;
};

/// Puts the address field in front of the control byte. False when there are too many digipeaters.
bool ax25_header_encode(const ax25_header& header, Packet& packet);

/// Takes the address field off, so that the packet starts at the control byte. No value when it is short
/// or has too many digipeaters.
std::optional<ax25_header> ax25_header_decode(Packet& packet);

/// A control byte without its sequence numbers and P/F bit. A peer can send values that have no name here.
enum class FrameType : uint8_t {
  i = 0x00,
  rr = 0x01,
  rnr = 0x05,
  rej = 0x09,
  ui = 0x03,
  dm = 0x0f,
  sabm = 0x2f,
  disc = 0x43,
  ua = 0x63,
  frmr = 0x87,
};

constexpr uint8_t poll_final_bit = 0x10;
constexpr uint8_t sequence_mask = 7;

constexpr bool is_i_frame(uint8_t control) { return (control & 1) == 0; }
constexpr bool is_s_frame(uint8_t control) { return (control & 3) == 1; }

constexpr FrameType ax25_frame_type(uint8_t control) {
  if (is_i_frame(control)) return FrameType::i;
  return static_cast<FrameType>(control & (is_s_frame(control) ? 0x0f : ~poll_final_bit));
}

/// N(S) of an I frame, and N(R) of an I or S frame.
constexpr uint8_t control_ns(uint8_t control) { return control >> 1 & sequence_mask; }
constexpr uint8_t control_nr(uint8_t control) { return control >> 5; }

/// A control byte. The sequence numbers go only into the types that have them.
constexpr uint8_t make_control(FrameType type, bool poll_final = false, uint8_t nr = 0, uint8_t ns = 0) {
  auto control = static_cast<uint8_t>(type);
  if (is_i_frame(control)) control |= static_cast<uint8_t>(ns << 1);
  if (is_i_frame(control) || is_s_frame(control)) control |= static_cast<uint8_t>(nr << 5);
  return poll_final ? control | poll_final_bit : control;
}

namespace ax25_pid {
constexpr uint8_t segment = 0x08;
constexpr uint8_t ip = 0xcc;
constexpr uint8_t arp = 0xcd;
constexpr uint8_t no_layer3 = 0xf0;
}  // namespace ax25_pid

/// The byte after a segment's PID: whether it is the first, and how many follow it.
constexpr uint8_t segment_first = 0x80;
constexpr uint8_t segment_remaining = 0x7f;

}  // namespace zorv
