#pragma once

#include <cstdint>
#include <vector>

#include "zorv/kernel/core/packet.h"

/// PPP frames on an asynchronous line: flags, escapes and the check sequence (RFC 1662).
namespace zorv {

namespace ppp_protocol {
constexpr uint16_t ip = 0x0021;
constexpr uint16_t vj_compressed = 0x002d;
constexpr uint16_t vj_uncompressed = 0x002f;
constexpr uint16_t ipcp = 0x8021;
constexpr uint16_t lcp = 0xc021;
constexpr uint16_t pap = 0xc023;
}  // namespace ppp_protocol

constexpr uint8_t ppp_all_stations = 0xff;
constexpr uint8_t ppp_ui = 0x03;

/// An ACCM has a bit for each control character that may not stand bare on the line.
constexpr uint32_t full_accm = 0xffffffff;

constexpr uint16_t ppp_largest_mru = 4096;

/// False when memory is short.
Packet ppp_frame_encode(const Packet& frame, uint32_t accm, bool opening_flag);

struct PppDecoder {
  enum class Outcome { nothing_yet, frame, bare_flag, aborted, too_long, too_short, bad_checksum };

  /// After `Outcome::frame`, and until the next byte, `frame` holds it without its check sequence.
  Outcome take(uint8_t byte);

  std::vector<uint8_t> frame;
  uint32_t accm = full_accm;

 private:
  Outcome end_frame();

  bool ended_ = false;
  bool escaped_ = false;
  bool overflowed_ = false;
};

}  // namespace zorv
