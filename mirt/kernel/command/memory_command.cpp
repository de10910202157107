#include "mirt/kernel/command/memory_command.h"

#include <vector>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/release.h"

namespace mirt {
namespace {

/// Six to a line, as the heap lays them out. The list is a copy, as printing may change the heap.
int print_blocks(bool in_use) {
  if (!heap_check()) {
    out_printf("Heap doesn't check ok, trying to find failing node\n");
    return -1;
  }
  const std::vector<HeapBlock> blocks = in_use ? heap_used_list() : heap_free_list();
  for (size_t i = 0; i < blocks.size(); ++i) {
    out_printf("%4lx %5lu", static_cast<unsigned long>(blocks[i].segment),
               static_cast<unsigned long>(blocks[i].bytes));
    out_printf(i % 6 == 5 ? "\n" : " | ");
  }
  out_printf("\nEnd of list\n");
  return 0;
}

int mem_freelist_command(Args) { return print_blocks(false); }

int mem_usedlist_command(Args) { return print_blocks(true); }

/// No block is of the kind that it looks for, so it lists nothing.
int mem_overview_command(Args) {
  if (!heap_check()) {
    out_printf("Heap doesn't check ok, trying to find failing node\n");
    return -1;
  }
  out_printf("\nEnd of list\n");
  return 0;
}

// The pool's buffers all have the size that was set when they were made: a new size empties the pool,
// and the next refill makes them again.
int mem_ibufsize_command(Args argv) {
  const uint16_t before = interrupt_pool.ibufsize;
  uint16_t size = before;
  const int result = param_set_unsigned(size, "Int buffer size", argv);
  if (argv.size() >= 2 && size != before) {
    interrupt_pool.ibufsize = size;
    interrupt_pool_empty();
  }
  return result;
}

int mem_nibufs_command(Args argv) {
  auto count = static_cast<int16_t>(interrupt_pool.nibufs);
  const int result = param_set_short(count, "Int pool buffers", argv);
  if (argv.size() >= 2) interrupt_pool.nibufs = static_cast<uint16_t>(count);
  return result;
}

int mem_reboot_command(Args argv) { return param_set_bool(heap_settings.reboot, "Reboot", argv); }

int mem_status_command(Args) {
  const uint32_t core_left = heap_core_left();
  const HeapCounters counts = heap_counters;
  const InterruptPool pool = interrupt_pool;
  // Nothing counts bad frees or damage: the first ends the node, and a null is no error.
  constexpr unsigned long invalid_frees = 0;
  constexpr unsigned long corrupted = 0;
  out_printf("coreleft %lu", static_cast<unsigned long>(core_left));
  out_printf("\nallocs %lu frees %lu diff %lu invalid allocs %lu frees %lu corrupted %lu\n",
             static_cast<unsigned long>(counts.allocations), static_cast<unsigned long>(counts.frees),
             static_cast<unsigned long>(counts.allocations - counts.frees),
             static_cast<unsigned long>(counts.invalid_allocations), invalid_frees, corrupted);
  out_printf("int-off calls to malloc %lu free %lu\nIntqlen %u Ibufsize %u Iminfree %u Ibuffail %lu\n",
             static_cast<unsigned long>(counts.interrupt_allocations),
             static_cast<unsigned long>(counts.interrupt_frees),
             static_cast<unsigned>(static_cast<uint16_t>(pool.intqlen)), static_cast<unsigned>(pool.ibufsize),
             static_cast<unsigned>(static_cast<uint16_t>(pool.iminfree)),
             static_cast<unsigned long>(pool.ibuffail));
  return 0;
}

int mem_thresh_command(Args argv) {
  auto threshold = static_cast<int32_t>(heap_settings.threshold);
  const int result = param_set_long(threshold, "Mem threshold (bytes)", argv);
  if (argv.size() >= 2) heap_settings.threshold = static_cast<uint32_t>(threshold);
  return result;
}

}  // namespace

const command_row<> mem_commands[] = {
    {"freelist", mem_freelist_command},
    {"ibufsize", mem_ibufsize_command},
    {"nibufs", mem_nibufs_command},
    {"overview", release::mirt4 ? nullptr : mem_overview_command},
    {"reboot", mem_reboot_command},
    {"refiq", mem_refiq_command},
    {"status", mem_status_command},
    {"thresh", mem_thresh_command},
    {"usedlist", release::mirt4 ? nullptr : mem_usedlist_command},
    {nullptr},
};

int mem_command(Args argv) { return subcommand_dispatch(mem_commands, argv); }

int mem_refiq_command(Args) {
  interrupt_pool_empty();
  interrupt_pool_refill();
  return 0;
}

}  // namespace mirt
