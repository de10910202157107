#include "mirt/net/ip/address.h"

#include <gtest/gtest.h>

namespace mirt {
namespace {

TEST(AddressText, DottedQuadsBothWays) {
  EXPECT_EQ(format_address(0x2c820102), "44.130.1.2");
  EXPECT_EQ(format_address(0), "0.0.0.0");
  EXPECT_EQ(format_address(0xffffffff), "255.255.255.255");

  const struct {
    const char* text;
    uint32_t address;
  } cases[] = {
      {"44.130.1.2", 0x2c820102},
      {"44.130", 0x2c820000},      // missing parts are 0
      {"", 0},                     // no text
      {"[10.1.2.3]", 0x0a010203},  // what is not a digit is skipped
      {"10.1 2.3", 0x0a010000},    // a number without a dot after it ends the address
      {"1.256", 0x02000000},       // a part above 255 spills into the byte above
      {"10..5", 0x0a050000},
      {"10.", 0x0a000000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dotted_quad(c.text), c.address) << c.text;
}

TEST(AddressText, SocketsNameTheWellKnownPorts) {
  EXPECT_EQ(format_socket({0x2c820102, 25}), "44.130.1.2:smtp");
  EXPECT_EQ(format_socket({0x2c820102, 8080}), "44.130.1.2:8080");
  EXPECT_EQ(format_socket({0x0a000001, 20}), "10.0.0.1:ftp-data");
  EXPECT_EQ(format_socket({0x0a000001, 3601}), "10.0.0.1:xconvers");
  EXPECT_EQ(format_socket({0x0a000001, 110}), "10.0.0.1:pop3");
  EXPECT_EQ(format_socket({0x0a000001, 513}), "10.0.0.1:rlogin");
  EXPECT_EQ(format_socket({0x0a000001, 0}), "10.0.0.1:0");
}

TEST(AddressText, HexHandles) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0x1f3a", 7994}, {"x1F3A", 7994}, {"1f3a", 7994},           {"12g4", 18},       {"", 0},
      {"1x2", 0x12},    {"X12", 0},      {"ffffffff", 0xffffffff}, {"\xb1\xb2", 0x12},  // 7 bits
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_text(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace mirt
