/*
 * Checks the heading that route prints without arguments.
 */
#include <gtest/gtest.h>

#include "mirt/net/ip/commands.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using RouteListing = KernelTest;

TEST_F(RouteListing, Mirt4SaysDest) {
  // Drops earlier output, so that the comparison sees the table alone.
  take_output();
  const std::vector<std::string> words = {"route"};
  EXPECT_EQ(route_command(words), 0);
  EXPECT_EQ(take_output(), "Dest            Len Interface    Gateway          Metric  P Timer  Use\n");
}

}  // namespace
}  // namespace mirt
