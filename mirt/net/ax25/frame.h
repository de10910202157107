#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "mirt/kernel/core/packet.h"
#include "mirt/net/ax25/address.h"

/// The AX.25 wire format, modulo 8: an address field of a destination, a source and up to 8
/// digipeaters, a control byte and, in I and UI frames, a protocol identifier.
namespace mirt {

using Ax25Address = std::array<uint8_t, ax25_address_length>;

constexpr size_t ax25_max_digipeaters = 8;
constexpr size_t ax25_max_path = (2 + ax25_max_digipeaters) * ax25_address_length;  ///< 70 bytes

/// Bits of the SSID byte.
namespace ax25_ssid {
constexpr uint8_t c_bit =
    0x80;  ///< command/response in destination and source; has-been-repeated in a digipeater
constexpr uint8_t dama = 0x20;  ///< clear in the source of a DAMA master
constexpr uint8_t reserved = 0x60;
constexpr uint8_t ssid_bits = 0x1e;
constexpr uint8_t end_bit = 0x01;
}  // namespace ax25_ssid

/// Control bytes, without their sequence numbers and P/F bit.
namespace ax25_ctl {
constexpr uint8_t i = 0x00;
constexpr uint8_t rr = 0x01;
constexpr uint8_t rnr = 0x05;
constexpr uint8_t rej = 0x09;
constexpr uint8_t ui = 0x03;
constexpr uint8_t sabm = 0x2f;
constexpr uint8_t disc = 0x43;
constexpr uint8_t dm = 0x0f;
constexpr uint8_t ua = 0x63;
constexpr uint8_t frmr = 0x87;
constexpr uint8_t pf = 0x10;
}  // namespace ax25_ctl

namespace ax25_pid {
constexpr uint8_t segment = 0x08;
constexpr uint8_t ip = 0xcc;
constexpr uint8_t arp = 0xcd;
constexpr uint8_t flexnet = 0xce;
constexpr uint8_t netrom = 0xcf;
constexpr uint8_t text = 0xf0;
}  // namespace ax25_pid

/// The flags of a link frame: which C-bits are set, and P/F.
namespace ax25_flags {
constexpr int dest_c = 0x01;
constexpr int source_c = 0x02;
constexpr int poll_final = 0x10;
constexpr int command = 0x01;
constexpr int command_poll = 0x11;
constexpr int response = 0x02;
constexpr int response_final = 0x12;
}  // namespace ax25_flags

/// The type of a control byte: I frames 0, S frames their low four bits, U frames all but P/F.
constexpr uint8_t ax25_frame_type(uint8_t control) {
  if ((control & 1) == 0) return ax25_ctl::i;
  if ((control & 3) == 1) return control & 0x0f;
  return control & static_cast<uint8_t>(~ax25_ctl::pf);
}

/// Whether two addresses name the same station: the calls and the SSIDs, nothing else.
bool ax25_addr_equal(const uint8_t* a, const uint8_t* b);

/// The call and SSID of `from`, with the reserved bits set and the C, H and end bits clear.
void ax25_addr_copy(uint8_t* to, const uint8_t* from);

/// An address field as it travels: destination, source, then the digipeaters in their order.
struct ax25_path {
  std::array<uint8_t, ax25_max_path> bytes{};
  size_t length = 0;  ///< 14 to 70, a multiple of 7

  size_t addresses() const { return length / ax25_address_length; }
  uint8_t* address(size_t n) { return bytes.data() + n * ax25_address_length; }
  const uint8_t* address(size_t n) const { return bytes.data() + n * ax25_address_length; }
  size_t digipeaters() const { return addresses() - 2; }
};

/// What the front of a received frame says.
struct ax25_frame_header {
  ax25_path path;
  uint8_t control = 0;
  int pid = -1;  ///< -1 when the frame ends at its control byte
};

/// The address field runs to the first byte with its end bit set. Nothing when that is before 14 bytes,
/// beyond 70, not a multiple of 7, or when no control byte follows it.
std::optional<ax25_frame_header> ax25_decode(const Packet& frame);

/// The address field and control byte in front of the data, which carries its protocol identifier when
/// the frame has one.
Packet ax25_encode(const ax25_path& path, uint8_t control, Packet data);

}  // namespace mirt
