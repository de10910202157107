#pragma once

#include "zorv/net/ppp/framing.h"
#include "zorv/net/ppp/options.h"

/// LCP, which agrees on the form of the frames and leads the link through its phases.
namespace zorv {

namespace lcp_option {
constexpr int mru = 1;
constexpr int accm = 2;
constexpr int authentication = 3;
constexpr int magic = 5;
constexpr int pfc = 7;   ///< a protocol number may be one byte
constexpr int acfc = 8;  ///< address and control may be left out
}  // namespace lcp_option

constexpr uint16_t ppp_smallest_mru = 128;
constexpr uint16_t ppp_default_mru = 1500;

struct LcpOptions {
  static constexpr uint16_t known = option_bit(lcp_option::mru) | option_bit(lcp_option::accm) |
                                    option_bit(lcp_option::authentication) | option_bit(lcp_option::magic) |
                                    option_bit(lcp_option::pfc) | option_bit(lcp_option::acfc);
  uint16_t negotiate = 0;
  uint16_t mru = ppp_default_mru;
  uint32_t accm = full_accm;
  uint16_t authentication = 0;
  uint32_t magic = 0;
};

using LcpSide = OptionSide<LcpOptions>;
using LcpData = OptionSides<LcpOptions>;

extern const ppp_protocol_constants lcp_constants;

}  // namespace zorv
