/*
 * Runs the mem command against the live heap and checks what it prints and which settings it
 * changes. The fixture first lets time pass until the pool for interrupt handlers is full; tests
 * then drain that pool by allocating with interrupts off and compare the counters that a later
 * status shows. Output is taken after a command, so an expectation sees nothing of the one before.
 */
#include "mirt/kernel/command/memory_command.h"

#include <string>
#include <vector>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "platform/processor.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::MatchesRegex;

struct Mem : KernelTest {
  Mem() { pass_ms(100); }

  std::string mem(std::vector<std::string> words) {
    words.insert(words.begin(), "mem");
    result = mem_command(words);
    return take_output();
  }
  int result = 0;

  // With interrupts off, buf_alloc serves the request from the pool and returns an empty packet if
  // it cannot. Interrupts are on again when the caller gets the packet, so a test that wants it
  // released as in a handler must turn them off itself.
  static Packet in_handler(size_t size) {
    pc::set_interrupts_enabled(false);
    Packet packet = buf_alloc(size);
    pc::set_interrupts_enabled(true);
    return packet;
  }
};

TEST_F(Mem, StatusShowsTheHeapAndThePool) {
  const std::string status = mem({"status"});
  // Read after the command has printed, so the match holds only if the command leaves as many
  // blocks allocated as it reported.
  const unsigned long live = heap_counters.allocations - heap_counters.frees;
  EXPECT_THAT(status, MatchesRegex("coreleft [0-9]+\n"
                                   "allocs [0-9]+ frees [0-9]+ diff " +
                                   std::to_string(live) +
                                   " invalid allocs 0 frees 0 corrupted 0\n"
                                   "int-off calls to malloc 0 free 0\n"
                                   "Intqlen 20 Ibufsize 512 Iminfree 20 Ibuffail 0\n"));
  EXPECT_THAT(status, HasSubstr("coreleft " + std::to_string(heap_core_left()) + "\n"));
}

TEST_F(Mem, InterruptHandlersLiveOnThePoolUntilTheNextRefill) {
  EXPECT_FALSE(in_handler(513));
  std::vector<Packet> taken;
  for (int i = 0; i < 20; ++i) taken.push_back(in_handler(512));
  EXPECT_FALSE(in_handler(1));
  const uint32_t frees = heap_counters.frees;
  pc::set_interrupts_enabled(false);
  taken.clear();
  pc::set_interrupts_enabled(true);
  EXPECT_EQ(heap_counters.frees, frees);
  // Two failures are counted: 513 bytes exceed the buffer size of 512, and the request for 1 byte
  // found the pool empty. The twenty released packets have not refilled it.
  EXPECT_THAT(mem({"status"}), HasSubstr("Intqlen 0 Ibufsize 512 Iminfree 0 Ibuffail 2\n"));
  pass_ms(60);
  EXPECT_THAT(mem({"status"}), HasSubstr("Intqlen 20 Ibufsize 512 Iminfree 0 Ibuffail 2\n"));
}

TEST_F(Mem, ANewBufferSizeEmptiesThePoolAndRefiqFillsItAtOnce) {
  EXPECT_EQ(mem({"ibufsize"}), "Int buffer size: 512\n");
  EXPECT_EQ(mem({"ibufsize", "3000"}), "");
  EXPECT_FALSE(in_handler(3000));
  EXPECT_EQ(mem({"nibufs", "5"}), "");
  EXPECT_EQ(mem({"nibufs"}), "Int pool buffers: 5\n");
  mem({"refiq"});
  EXPECT_THAT(mem({"status"}), HasSubstr("Intqlen 5 Ibufsize 3000 "));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(in_handler(3000).room().size(), 3000u);
  EXPECT_FALSE(in_handler(1));
}

TEST_F(Mem, IsAConsoleCommand) {
  EXPECT_EQ(command_parse(main_commands, "mem thr", static_cast<session_entry*>(nullptr)), 0);
  EXPECT_EQ(take_output(), "Mem threshold (bytes): 16384\n");
  EXPECT_EQ(command_parse(main_commands, "ps", static_cast<session_entry*>(nullptr)), 0);
  EXPECT_THAT(take_output(), HasSubstr("  cmdintrp\n"));
}

TEST_F(Mem, SettingsShowAndTakeTheirValues) {
  EXPECT_EQ(mem({"thresh"}), "Mem threshold (bytes): 16384\n");
  EXPECT_EQ(mem({"thresh", "40000"}), "");
  EXPECT_EQ(heap_settings.threshold, 40000u);
  EXPECT_EQ(mem({"reboot"}), "Reboot: off\n");
  EXPECT_EQ(mem({"reboot", "on"}), "");
  EXPECT_TRUE(heap_settings.reboot);
  // Both reboot and refiq begin with these letters; the abbreviation selects reboot.
  EXPECT_EQ(mem({"re"}), "Reboot: on\n");
}

TEST_F(Mem, ListsShowBlocksSixToALine) {
  std::vector<HeapBytes> blocks;
  for (int i = 0; i < 16; ++i) blocks.emplace_back(heap_alloc(100));
  // Eight blocks are freed, each next to one still in use, which is enough for a full line of six.
  for (int i = 0; i < 16; i += 2) blocks[i].reset();
  const std::string free_list = mem({"freelist"});
  EXPECT_THAT(free_list, ContainsRegex("^( {0,3}[0-9a-f]+ +[0-9]+ \\| ){5} {0,3}[0-9a-f]+ +[0-9]+\n"));
  EXPECT_THAT(free_list, HasSubstr("  112 | "));
  EXPECT_THAT(free_list, testing::EndsWith("\nEnd of list\n"));
  EXPECT_THAT(mem({"usedlist"}), HasSubstr("  112 | "));
  EXPECT_EQ(mem({"overview"}), "\nEnd of list\n");
}

}  // namespace
}  // namespace mirt
