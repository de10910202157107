/*
 * Covers the length limit of process names and the hashed chains in which waiting processes are
 * kept, using small processes that note in a string when they wake.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Process = KernelTest;

TEST_F(Process, NamesKeep28Characters) {
  process_record* named = proc_create("a name of more than twenty-eight characters", 100, [] {});
  EXPECT_EQ(named->name, "a name of more than twenty-e");
}

TEST_F(Process, WaitersSitInTheChainOfTheirEventAndASignalLooksOnlyThere) {
  // The last hex digit is XORed with the rest and the low four bits pick one of 16 chains: 1234h
  // XOR 5 is 1231h, so chain 1.
  EXPECT_EQ(event_hash(reinterpret_cast<Event>(0x12345)), 1);  // 1234h XOR 5
  EXPECT_EQ(event_hash(reinterpret_cast<Event>(0x100)), 0);

  // Any 16 aligned addresses in a row reach all 16 chains, so the search in in_chain ends well
  // inside this array.
  static char events[16 * 16];
  const auto in_chain = [](int chain) {
    Event event = events;
    while (event_hash(event) != chain) event = static_cast<const char*>(event) + 1;
    return event;
  };
  Event late_chain = in_chain(5);
  Event early_chain = in_chain(2);
  std::string woken;
  const Weak<process_record> first = proc_create("first", 100, [&] {
    proc_wait_event(late_chain);
    woken += '1';
  });
  const Weak<process_record> second = proc_create("second", 100, [&] {
    proc_wait_event(early_chain);
    woken += '2';
  });
  settle();
  std::vector<std::string> order;
  for (const process_record* process : proc_list()) order.push_back(process->name);
  const auto at = [&order](const std::string& name) { return std::find(order.begin(), order.end(), name); };
  // The process made later is listed earlier, because chain 2 comes before chain 5.
  EXPECT_LT(at("second"), at("first"));
  EXPECT_EQ(proc_signal_event(late_chain), 1);
  settle();
  EXPECT_EQ(woken, "1");
  EXPECT_EQ(proc_signal_event(early_chain), 1);
  settle();
  EXPECT_EQ(woken, "12");
}

}  // namespace
}  // namespace mirt
