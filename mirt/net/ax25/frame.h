#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "mirt/kernel/core/packet.h"
#include "mirt/net/ax25/address.h"

/// The AX.25 wire format, modulo 8: an address field of a destination, a source and up to 8
/// digipeaters, a control byte and, in I and UI frames, a protocol identifier. A received frame is decoded
/// once into an `ax25_header`; a frame that leaves is encoded from one.
namespace mirt {

constexpr size_t ax25_max_digipeaters = 8;
constexpr size_t ax25_max_path = (2 + ax25_max_digipeaters) * ax25_address_length;  ///< 70 bytes

/// The type of a control byte, without its sequence numbers and P/F bit. A peer may send types that have
/// no name here; they keep their value.
enum class Ax25Type : uint8_t {
  i = 0x00,
  rr = 0x01,
  rnr = 0x05,
  rej = 0x09,
  ui = 0x03,
  sabm = 0x2f,
  disc = 0x43,
  dm = 0x0f,
  ua = 0x63,
  frmr = 0x87,  ///< received only
};

/// I frames carry both sequence numbers, S frames (RR, RNR, REJ and unnamed ones) N(R) only.
constexpr bool ax25_is_i(Ax25Type type) { return type == Ax25Type::i; }
constexpr bool ax25_is_s(Ax25Type type) { return (static_cast<uint8_t>(type) & 3) == 1; }

/// What a control byte says.
struct ax25_control {
  Ax25Type type = Ax25Type::ui;
  uint8_t nr = 0;  ///< I and S frames
  uint8_t ns = 0;  ///< I frames
  bool poll_final = false;
};

ax25_control ax25_control_decode(uint8_t byte);

/// A control byte of the type, with its numbers where the type has them.
constexpr uint8_t ax25_control_byte(Ax25Type type, bool poll_final = false, uint8_t nr = 0, uint8_t ns = 0) {
  auto control = static_cast<uint8_t>(type);
  if (ax25_is_i(type)) control |= static_cast<uint8_t>((ns & 7) << 1);
  if (ax25_is_i(type) || ax25_is_s(type)) control |= static_cast<uint8_t>((nr & 7) << 5);
  if (poll_final) control |= 0x10;
  return control;
}

/// A command has the destination's C bit set and the source's clear, a response the reverse; with both
/// equal the frame is of the old version.
enum class Ax25Role { old_version, command, response };

/// The protocol identifiers that the node handles, names in the heard list or shows in the trace.
namespace ax25_pid {
constexpr uint8_t x25 = 0x01;
constexpr uint8_t segment = 0x08;
constexpr uint8_t texnet = 0xc3;
constexpr uint8_t ip = 0xcc;
constexpr uint8_t arp = 0xcd;
constexpr uint8_t flexnet = 0xce;
constexpr uint8_t netrom = 0xcf;
constexpr uint8_t text = 0xf0;
}  // namespace ax25_pid

/// The byte after a segment's protocol identifier: the first segment's bit, and how many follow.
constexpr uint8_t ax25_segment_first = 0x80;
constexpr uint8_t ax25_segment_remaining = 0x7f;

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

/// An address field: destination, source, then the digipeaters in the order that the frame takes them.
struct ax25_path {
  std::array<uint8_t, ax25_max_path> bytes{};
  size_t length = 0;  ///< 14 to 70, a multiple of 7

  size_t addresses() const { return length / ax25_address_length; }
  uint8_t* address(size_t n) { return bytes.data() + n * ax25_address_length; }
  const uint8_t* address(size_t n) const { return bytes.data() + n * ax25_address_length; }
  size_t digipeaters() const { return addresses() - 2; }
  const uint8_t* dest() const { return address(0); }
  const uint8_t* source() const { return address(1); }

  /// The digipeater at `n` (2 and on) has repeated the frame.
  bool repeated(size_t n) const { return ax25_addr_high_bit(address(n)); }
  void set_repeated(size_t n, bool on = true) { ax25_addr_set_high_bit(address(n), on); }

  /// Appends an address, as it is.
  void push(const uint8_t* call);
  /// Inserts an address at position `n`, moving those after it on.
  void insert(size_t n, const uint8_t* call);
  /// Removes the addresses from `n` for `count`.
  void erase(size_t n, size_t count);
  /// Sets the end bit on the last address and clears it on the others.
  void mark_end();
};

/// What the front of a received frame says, or what the front of a frame to send will be.
struct ax25_header {
  ax25_path path;
  Ax25Role role = Ax25Role::old_version;
  Ax25Type type = Ax25Type::ui;
  uint8_t nr = 0;  ///< I and S frames
  uint8_t ns = 0;  ///< I frames
  bool poll_final = false;
  std::optional<uint8_t> pid;  ///< I and UI frames that carry one

  /// The sender is a DAMA master.
  bool dama_master() const { return ax25_addr_dama_master(path.source()); }
};

/// Takes the address field, the control byte and, in I and UI frames, the protocol identifier off the
/// frame. The address field runs to the first byte with its end bit set; nothing is taken, and nothing
/// returned, when that is before 14 bytes, beyond 70, not a multiple of 7, or when no control byte follows
/// it.
std::optional<ax25_header> ax25_header_decode(Packet& frame);

/// Puts the header in front of the data: the path with the C bits of its role (an old-version header
/// keeps those of its path), the control byte and the protocol identifier when it has one.
void ax25_header_encode(const ax25_header& header, Packet& data);

/// The byte after the control byte, as the heard list and the FlexNet set read it whatever the type: the
/// protocol identifier of I and UI frames, the first byte of the information of the others.
std::optional<uint8_t> ax25_byte_after_control(const ax25_header& header, const Packet& information);

}  // namespace mirt
