#include <string>

#include "mirt/kernel/core/heap.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Process = KernelTest;

TEST_F(Process, NamesKeep28Characters) {
  process_record* named = proc_create("a name of more than twenty-eight characters", 100, [] {});
  EXPECT_EQ(named->name, "a name of more than twenty-e");
}

}  // namespace
}  // namespace mirt
