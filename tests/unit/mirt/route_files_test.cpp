/*
 * Checks that the IP, ARP and AX.25 routes survive a save to iproute.dat, arproute.dat and
 * axroute.dat and a load into emptied tables. The fixture attaches two interfaces, and the tests
 * fill the global tables, call route_files_save, clear them with forget_everything and call
 * route_files_load. Without that clearing, a look-up after the load would find the entries still
 * there from before. Other tests make writes fail, age the AX.25 routes, write damaged files by
 * hand or let the save timer run.
 */
#include "mirt/route_files.h"

#include <filesystem>
#include <string>
#include <vector>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/ip/route.h"
#include "platform/clock.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Bytes8 = std::vector<uint8_t>;

uint32_t ip(std::string_view text) { return parse_dotted_quad(text); }

// The result is checked with EXPECT because ASSERT cannot be used in a function that returns a
// value. A text that does not parse fails the test but still yields an address.
Ax25Address call(std::string_view text) {
  Ax25Address address{};
  EXPECT_EQ(ax25_text_to_addr(address, text), 0);
  return address;
}

constexpr uint32_t day = 86400;

/// "eth0" (number 0, Ethernet) and "ax0" (number 1, AX.25), as a start-up script attaches them.
class RouteFilesTest : public KernelTest {
 protected:
  // Members are initialised in the order declared, so eth0 is attached before ax0. The IP records
  // name an interface by its number, and swapping these two lines would change the bytes and names
  // the tests expect.
  iface& eth0 = attach("eth0", "Ethernet", ip("10.1.0.1"));
  iface& ax0 = attach("ax0", "AX25", ip("44.1.0.1"));
  // Read once, so that a time stamped as now - day still compares equal after the load, however
  // long the test has run.
  const uint32_t now = static_cast<uint32_t>(pc::now());

  static iface& attach(const char* name, const char* type, uint32_t address) {
    Owned<iface> made = iface_new();
    made->name = name;
    made->address = address;
    made->mtu = 1500;
    set_encapsulation(*made, type);
    return iface_attach(std::move(made));
  }

  std::string run(const std::string& line) {
    EXPECT_EQ(command_parse(main_commands, line, static_cast<session_entry*>(nullptr)), 0) << line;
    return take_output();
  }

  ax25_route_entry& ax25_route(std::string_view station, uint32_t time, iface* via_iface,
                               ax25_route_entry* via = nullptr) {
    // Passing true makes the look-up create a missing entry; the tests pass false where absence
    // must show as null. The reference returned is to the table's own entry, so its address can
    // serve as another route's via.
    ax25_route_entry& entry = *ax25_route_lookup(call(station).data(), true);
    entry.time = time;
    entry.interface = via_iface;
    entry.via = via;
    return entry;
  }

  /// What a restart finds: the tables empty, the interfaces attached again in the same order.
  static void forget_everything() {
    for (route_entry* route : route_list()) remove_route(route->target, route->bits);
    // The head is a copy and next is read before the removal, because remove_arp_entry takes the
    // entry out of the table itself.
    for (arp_entry* head : arp_table) {
      while (head) {
        arp_entry* const next = head->next;
        remove_arp_entry(*head);
        head = next;
      }
    }
    // Taken by reference, so that the table's slot moves along with the loop and ends up null.
    // Each entry is destroyed by hand before heap_free gives back its memory, and next has to be
    // read before either.
    for (ax25_route_entry*& head : ax25_route_table) {
      while (head) {
        ax25_route_entry* const next = head->next;
        head->~ax25_route_entry();
        heap_free(head);
        head = next;
      }
    }
  }

  std::vector<std::string> routes() const {
    std::vector<std::string> listed;
    for (const route_entry* route : route_list()) {
      listed.push_back(format_address(route->target) + "/" + std::to_string(route->bits) + " " +
                       format_address(route->gateway) + " " + route->via->name + " " +
                       std::to_string(route->metric));
    }
    return listed;
  }

  // The characters become unsigned bytes, so that a stored 0xFF compares equal to the literal
  // 0xFF.
  Bytes8 file(const std::string& name) const {
    const std::string text = read_file(name);
    return {text.begin(), text.end()};
  }
};

TEST_F(RouteFilesTest, WhatIsSavedComesBackAfterARestart) {
  insert_route(ip("10.1.0.0"), 16, 0, &eth0, 1, 0, route_private::no);
  insert_route(ip("44.0.0.0"), 8, ip("44.1.0.7"), &ax0, 5, 0, route_private::no);
  // Not saved: a private route, the default route, and those through the tunnel and the loopback.
  insert_route(ip("10.9.0.0"), 16, 0, &eth0, 1, 0, route_private::yes);
  insert_route(0, 0, ip("10.1.0.254"), &eth0, 1, 0, route_private::no);
  insert_route(ip("45.0.0.0"), 8, ip("10.1.0.8"), &encap_iface(), 1, 0, route_private::no);
  insert_route(ip("127.0.0.0"), 8, 0, &loopback_iface(), 1, 0, route_private::no);

  const Bytes8 linux_mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  add_arp_entry(ip("10.1.0.7"), arp_hardware::ethernet, linux_mac, false, 0);
  const Ax25Address gateway = call("N0GW-3");
  add_arp_entry(ip("44.1.0.7"), arp_hardware::ax25, gateway, true, 1);
  add_arp_entry(ip("10.1.0.9"), arp_hardware::ethernet, {}, false, 0);  // pending: not saved

  ax25_route_entry& digi = ax25_route("N0DIG", now - day, &ax0);
  // This route has no interface of its own and depends on the pointer to N0DIG, so the file has to
  // carry the link between two entries.
  ax25_route("N0FAR-2", now - day, nullptr, &digi);

  route_files_save();

  // One record: the target, the prefix length, no gateway, the interface's number, metric and flags.
  const Bytes8 ip_file = file("iproute.dat");
  ASSERT_EQ(ip_file.size(), 2 * 18u);
  const Bytes8 first(ip_file.begin(), ip_file.begin() + 18);
  EXPECT_EQ(first, (Bytes8{0x00, 0x00, 0x01, 0x0A, 16, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 0, 0}));
  const Bytes8 arp_file = file("arproute.dat");
  // One version byte, then 12 fixed bytes per entry followed by its hardware address: 6 bytes for
  // Ethernet and 7 for AX.25, 38 in all. The pending entry adds nothing.
  EXPECT_EQ(arp_file.size(), 1 + 12 + 6 + 12 + 7u);
  EXPECT_EQ(arp_file[0], 3);
  EXPECT_EQ(file("axroute.dat").size(), 2 * 22u);
  EXPECT_FALSE(file_exists("iproute.tmp"));

  // Taken before the tables are emptied, so it also holds the four routes that are not saved; the
  // filter below drops them again.
  const auto saved_routes = routes();
  forget_everything();
  route_files_load();

  auto expected = saved_routes;
  std::erase_if(expected, [](const std::string& line) {
    return !line.starts_with("10.1.0.0/16") && !line.starts_with("44.0.0.0/8");
  });
  EXPECT_EQ(routes(), expected);
  EXPECT_EQ(routes(), (std::vector<std::string>{"10.1.0.0/16 0.0.0.0 eth0 1", "44.0.0.0/8 44.1.0.7 ax0 5"}));

  const arp_entry* mac = find_arp_entry(arp_hardware::ethernet, ip("10.1.0.7"));
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->hardware_address, linux_mac);
  EXPECT_EQ(mac->timer.duration, 0u);  // learned once, kept for good
  const arp_entry* radio = find_arp_entry(arp_hardware::ax25, ip("44.1.0.7"));
  ASSERT_TRUE(radio);
  EXPECT_TRUE(radio->published);
  EXPECT_EQ(radio->mode, 1);
  EXPECT_EQ(find_arp_entry(arp_hardware::ethernet, ip("10.1.0.9")), nullptr);

  const ax25_route_entry* far = ax25_route_lookup(call("N0FAR-2").data(), false);
  ASSERT_TRUE(far && far->via);
  EXPECT_EQ(far->time, now - day);
  EXPECT_EQ(far->interface, nullptr);
  // Compares pointers: the load must link to the entry in the table, not to a second one for the
  // same station.
  EXPECT_EQ(far->via, ax25_route_lookup(call("N0DIG").data(), false));
  EXPECT_EQ(far->via->interface, &ax0);
}

TEST_F(RouteFilesTest, AWriteThatFailsLeavesTheOldFile) {
  insert_route(ip("10.1.0.0"), 16, 0, &eth0, 1, 0, route_private::no);
  route_files_save();
  const Bytes8 before = file("iproute.dat");
  ASSERT_EQ(before.size(), 18u);

  insert_route(ip("10.2.0.0"), 16, 0, &eth0, 1, 0, route_private::no);
  // The new file needs 36 bytes. With room for 0 the first record already fails; with 20 the first
  // 18-byte record fits and the second is cut.
  for (const size_t room : {0, 20}) {
    pc::fail_writes_after(room);
    route_files_save();
    // The limit is lifted before the checks, and the save after the loop shows that an earlier
    // failure does not hinder a later success.
    pc::fail_writes_after(std::nullopt);
    EXPECT_EQ(file("iproute.dat"), before) << room;
    EXPECT_FALSE(file_exists("iproute.tmp")) << room;
  }
  route_files_save();
  EXPECT_EQ(file("iproute.dat").size(), 2 * 18u);
}

TEST_F(RouteFilesTest, StaleAx25RoutesGoUnlessAFreshOneGoesThroughThem) {
  const uint32_t stale = now - 31 * day;
  ax25_route_entry& old_digi = ax25_route("N0OLD", stale, &ax0);
  ax25_route("N0NEW", now, nullptr, &old_digi);
  ax25_route("N0GONE", stale, &ax0);
  ax25_route("N0GONE-1", stale, nullptr, ax25_route_lookup(call("N0GONE").data(), false));

  route_files_save();
  // These look-ups come before any reload, so the save itself has removed the stale routes from
  // the table in memory.
  EXPECT_EQ(ax25_route_lookup(call("N0GONE").data(), false), nullptr);
  EXPECT_EQ(ax25_route_lookup(call("N0GONE-1").data(), false), nullptr);
  const ax25_route_entry* kept = ax25_route_lookup(call("N0NEW").data(), false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->via, ax25_route_lookup(call("N0OLD").data(), false));
  EXPECT_EQ(file("axroute.dat").size(), 2 * 22u);

  // The stale one is not loaded again: the fresh one that names it makes it anew, without a time.
  forget_everything();
  route_files_load();
  const ax25_route_entry* again = ax25_route_lookup(call("N0NEW").data(), false);
  ASSERT_TRUE(again && again->via);
  EXPECT_EQ(again->via->time, 0u);
  EXPECT_EQ(again->via->interface, nullptr);
}

TEST_F(RouteFilesTest, RecordsThatDoNotFitAreSkipped) {
  // Builds 4 + 6 + 8 = 18 bytes, with the gateway field set to none and the metric to 1. The
  // prefix length and the interface number are cut to their low byte, so both must stay below 256.
  auto record = [](uint32_t target, uint16_t bits, uint16_t number) {
    Bytes8 out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(target >> 8 * i));
    out.insert(out.end(), {static_cast<uint8_t>(bits), 0, 0xFF, 0xFF, 0xFF, 0xFF});
    out.insert(out.end(), {static_cast<uint8_t>(number), 0, 1, 0, 0, 0, 0, 0});
    return out;
  };
  Bytes8 ip_file = record(ip("10.3.0.0"), 16, 3);  // no third interface
  const Bytes8 good = record(ip("10.4.0.0"), 16, 1);
  ip_file.insert(ip_file.end(), good.begin(), good.end());
  ip_file.insert(ip_file.end(), good.begin(), good.begin() + 10);  // cut short
  write_file("iproute.dat", std::string(ip_file.begin(), ip_file.end()));

  // Another version, and a record whose address would not fit the reader's buffer.
  write_file("arproute.dat",
             std::string("\x02\x07\x00\x01\x0A\x01\x00\x00\x00\x06\x00\x00\x00", 13) + "abcdef");
  route_files_load();
  EXPECT_EQ(routes(), (std::vector<std::string>{"10.4.0.0/16 0.0.0.0 ax0 1"}));
  EXPECT_EQ(find_arp_entry(arp_hardware::ethernet, ip("10.1.0.7")), nullptr);
  // The last four bytes are the address length, low byte first: 01 01 00 00 is 257, which matches
  // the 257 characters that follow. The explicit size 13 is needed because the text contains zero
  // bytes.
  const std::string long_address = std::string("\x03\x07\x00\x01\x0A\x01\x00\x00\x00\x01\x01\x00\x00", 13);
  write_file("arproute.dat", long_address + std::string(257, 'x'));
  route_files_load();
  EXPECT_EQ(find_arp_entry(arp_hardware::ethernet, ip("10.1.0.7")), nullptr);

  // Missing files are told, and the rest is still read.
  std::filesystem::remove(drive() + "/iproute.dat");
  std::filesystem::remove(drive() + "/arproute.dat");
  // Drops what the earlier loads printed, so that the comparison below sees the messages of one
  // load.
  take_output();
  route_files_load();
  EXPECT_EQ(take_output(),
            "Can't open /iproute.dat: No such file or directory\n"
            "Can't open /arproute.dat: No such file or directory\n"
            "Can't open /axroute.dat: No such file or directory\n");
}

TEST_F(RouteFilesTest, TheSaveTimerSavesEveryIntervalFromTheCommand) {
  insert_route(ip("10.1.0.0"), 16, 0, &eth0, 1, 0, route_private::no);
  EXPECT_EQ(run("save"), "Save timer 0/0 s\n");
  run("save 600");
  EXPECT_EQ(run("save"), "Save timer 600/600 s\n");
  // Stops one second short of the 600, when no file may exist yet; the wait that follows allows
  // two seconds more.
  pass_ms(599'000);
  EXPECT_FALSE(file_exists("iproute.dat"));
  EXPECT_TRUE(pass_until([this] { return file_exists("iproute.dat"); }, 2'000));
  EXPECT_EQ(run("save"), "Save timer 600/600 s\n");
  pass_ms(10'000);
  EXPECT_EQ(run("save"), "Save timer 589/600 s\n");

  run("save 0");
  EXPECT_EQ(run("save"), "Save timer 0/0 s\n");
}

}  // namespace
}  // namespace mirt
