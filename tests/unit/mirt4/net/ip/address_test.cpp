/*
 * Checks that ports 110 and 513 print as numbers after the address, while 109 gets its name.
 */
#include "mirt/net/ip/address.h"

#include <gtest/gtest.h>

namespace mirt {
namespace {

TEST(AddressText, Mirt4HasNoNamesForPop3AndRlogin) {
  EXPECT_EQ(format_socket({0x0a000001, 110}), "10.0.0.1:110");
  EXPECT_EQ(format_socket({0x0a000001, 513}), "10.0.0.1:513");
  EXPECT_EQ(format_socket({0x0a000001, 109}), "10.0.0.1:pop2");
}

}  // namespace
}  // namespace mirt
