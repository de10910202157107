#pragma once

#include <cstdint>

#include "zorv/kernel/core/packet.h"

/// The byte stuffing of RFC 1055, which SLIP and KISS share.
namespace zorv {

constexpr uint8_t slip_frame_end = 0xC0;

/// The frame as it goes on the line, in one buffer; false when memory is short.
Packet slip_frame_encode(Packet packet);

struct SlipDecoder {
  Packet frame;  ///< as far as it has come
  bool escaped = false;
  bool discarding = false;  ///< the frame is too long or has lost a byte, and ends unseen
  uint16_t errors = 0;      ///< bad escapes, and headers that could not be uncompressed
};

/// Takes one byte from the line. Returns the frame that it completes, if any.
Packet slip_byte_decode(SlipDecoder& decoder, uint8_t byte);

}  // namespace zorv
