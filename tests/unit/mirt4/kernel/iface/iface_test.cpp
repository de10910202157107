/*
 * Checks the table of interface types and that a serial line gets SLIP as a type of its own, with
 * no hardware address.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirt/kernel/iface/links.h"

namespace mirt {
namespace {

TEST(Mirt4Interfaces, SerialLinesHaveAnEncapsulationOfTheirOwn) {
  std::vector<std::string> names;
  // The table has no count; a row with a null name ends it.
  for (const iface_type* type = iface_types; type->name; ++type) names.push_back(type->name);
  EXPECT_EQ(names, (std::vector<std::string>{"None", "AX25", "SLIP", "Ethernet"}));

  iface serial;
  // One letter is enough to select a type, and a later call replaces the earlier choice.
  ASSERT_EQ(set_encapsulation(serial, "s"), 0);
  EXPECT_STREQ(serial.type->name, "SLIP");
  EXPECT_EQ(serial.link_class, LinkClass::ip);
  EXPECT_EQ(serial.type->address_length, 0);
  ASSERT_EQ(set_encapsulation(serial, "e"), 0);
  EXPECT_STREQ(serial.type->name, "Ethernet");
}

}  // namespace
}  // namespace mirt
