/*
 * Checks that a link mode set through one IP address holds for the whole AX.25 station behind it.
 * The tests enter stations in the ARP table by hand, and run() gives a mode command, checks its
 * result and returns what it printed.
 */
#include "mirt/net/arp/mode.h"

#include <array>
#include <string>
#include <vector>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/address.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

class ModeTest : public KernelTest {
 protected:
  std::string run(std::vector<std::string> words, int expected = 0) {
    EXPECT_EQ(mode_command(words), expected);
    return take_output();
  }

  static std::array<uint8_t, 7> station(const char* call) {
    std::array<uint8_t, 7> address{};
    ax25_text_to_addr(address, call);
    return address;
  }
};

TEST_F(ModeTest, EveryEntryOfTheStationTakesTheMode) {
  add_arp_entry(0x2c010203, arp_hardware::ax25, station("G4ABC-2"), false, 0);
  add_arp_entry(0x2c010204, arp_hardware::ax25, station("G4ABC-2"), false, 0);
  add_arp_entry(0x2c010205, arp_hardware::ax25, station("G4XYZ"), false, 0);

  EXPECT_EQ(run({"mode", "44.1.2.3"}), "44.1.2.3 (G4ABC-2): Mode Datagram\n");
  EXPECT_EQ(run({"mode", "44.1.2.3", "Virtual"}), "");
  EXPECT_EQ(run({"mode", "44.1.2.4"}), "44.1.2.4 (G4ABC-2): Mode VC\n");
  EXPECT_EQ(run({"mode", "44.1.2.5"}), "44.1.2.5 (G4XYZ): Mode Datagram\n");
  run({"mode", "44.1.2.3", "ipcam"});
  EXPECT_EQ(run({"mode", "44.1.2.4"}), "44.1.2.4 (G4ABC-2): Mode IPCAM\n");

  EXPECT_EQ(run({"mode", "44.1.2.3", "xyz"}, -1), "Usage: mode <host> [<datagram|vc|ipcam>]\n");
  EXPECT_EQ(run({"mode", "44.1.2.9"}, -1), "Unknown host 44.1.2.9\n");
  // The name gets past the host lookup, unlike the unknown address before it, but still ends in
  // the usage text.
  EXPECT_EQ(run({"mode", "loopback"}, -1), "Usage: mode <host> [<datagram|vc|ipcam>]\n");
}

}  // namespace
}  // namespace mirt
