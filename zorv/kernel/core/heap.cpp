#include "zorv/kernel/core/heap.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <unordered_set>

#include "platform/arena.h"
#include "platform/processor.h"
#include "zorv/kernel/core/hooks.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

HeapSettings heap_settings;
HeapCounters heap_counters;

namespace {

/// A block is named by the arena offset of its header.
using Block = uint32_t;
constexpr Block no_block = 0;

struct heap_block {
  Block next;      ///< the next free block, in address order; in a block that is in use, the block itself
  uint32_t bytes;  ///< with this header
};

/// Sizes are multiples of this. The heap begins one header into the arena, so what follows each header
/// is aligned to it as well.
constexpr size_t granule = 16;
constexpr Block first_block = sizeof(heap_block);
constexpr size_t largest_growth_without_waiting = 32767;

Block free_list = no_block;
uint32_t heap_size = 0;
uint32_t free_bytes = 0;
bool memory_waiters = false;  ///< and the event that they wait on
bool failure_logged = false;
std::unordered_set<void*> borrowed;

// Headers stay poisoned, so that the sanitizer sees an overrun into one.
[[gnu::no_sanitize_address]] heap_block header_of(Block block) {
  const auto* header = reinterpret_cast<const heap_block*>(pc::arena_base() + block);
  return {header->next, header->bytes};
}

[[gnu::no_sanitize_address]] void set_header(Block block, Block next, uint32_t bytes) {
  auto* header = reinterpret_cast<heap_block*>(pc::arena_base() + block);
  header->next = next;
  header->bytes = bytes;
}

void link_after(Block previous, Block block) {
  if (previous == no_block) {
    free_list = block;
  } else {
    set_header(previous, block, header_of(previous).bytes);
  }
}

Block heap_end() { return first_block + heap_size; }

bool resize_heap(size_t bytes) {
  if (first_block + bytes > pc::arena_size()) return false;
  heap_size = static_cast<uint32_t>(bytes);
  return true;
}

void wake_memory_waiters() {
  if (std::exchange(memory_waiters, false)) proc_signal_event(&memory_waiters);
}

void give_back(uint32_t bytes) {
  resize_heap(heap_size - bytes);
  ++heap_counters.trims;
}

void insert_free(Block block, uint32_t bytes) {
  free_bytes += bytes;
  Block previous = no_block;
  Block next = free_list;
  while (next != no_block && next < block) previous = std::exchange(next, header_of(next).next);

  if (next == block + bytes) {
    bytes += header_of(next).bytes;
    next = header_of(next).next;
  }
  set_header(block, next, bytes);
  if (previous != no_block && previous + header_of(previous).bytes == block) {
    set_header(previous, next, header_of(previous).bytes + bytes);
  } else {
    link_after(previous, block);
  }
}

/// Cuts from the high end of the first block that is large enough, which leaves the list as it is.
Block take_first_fit(size_t bytes) {
  Block previous = no_block;
  for (Block block = free_list; block != no_block;) {
    const heap_block header = header_of(block);
    if (header.bytes < bytes) {
      previous = std::exchange(block, header.next);
      continue;
    }
    const auto rest = static_cast<uint32_t>(header.bytes - bytes);
    if (rest == 0) {
      link_after(previous, header.next);
    } else {
      set_header(block, header.next, rest);
    }
    set_header(block + rest, block + rest, header.bytes - rest);
    free_bytes -= header.bytes - rest;
    return block + rest;
  }
  return no_block;
}

std::string size_line() {
  return strprintf("heap size %u, avail %u (%u%%), morecores %u, coreleft %u", heap_size, free_bytes,
                   heap_size ? static_cast<unsigned>(uint64_t{free_bytes} * 100 / heap_size) : 0,
                   heap_counters.morecores, heap_core_left());
}

std::string allocations_line() {
  const HeapCounters& count = heap_counters;
  return strprintf("allocs %u, frees %u (diff %u), reallocs %u, alloc fails %u\ninvalid frees %u, overused 0",
                   count.allocations, count.frees, count.allocations - count.frees, count.trims,
                   count.failures, count.invalid_frees);
}

std::string collections_line() {
  return strprintf("garbage collections yellow %u, red %u", heap_counters.yellow, heap_counters.red);
}

std::string interrupts_line() {
  return strprintf("interrupts-off calls to malloc %u, free %u", heap_counters.interrupt_allocations,
                   heap_counters.interrupt_frees);
}

void heap_status_log() {
  if (!heap_settings.debug) return;
  kernel_log("Memory status:");
  kernel_log(size_line());
  kernel_log(allocations_line());
  kernel_log(collections_line());
  kernel_log(strprintf("threshold %u", static_cast<uint32_t>(heap_settings.threshold)));
  kernel_log(interrupts_line());
  if (heap_settings.minalloc) kernel_log(strprintf("MinAlloc %u", heap_settings.minalloc));
}

bool morecore(size_t bytes, size_t largest_growth) {
  ++heap_counters.morecores;
  if (bytes > largest_growth) return false;
  const Block fresh = heap_end();
  if (resize_heap(heap_size + bytes)) {
    insert_free(fresh, static_cast<uint32_t>(bytes));
    failure_logged = false;
    return true;
  }
  if (heap_settings.debug && !std::exchange(failure_logged, true)) {
    kernel_log(strprintf("morecore: Failure requesting %zu (coreleft %u)", bytes, heap_core_left()));
    heap_status_log();
  }
  return false;
}

void* allocate(size_t request, size_t largest_growth) {
  if (!pc::interrupts_enabled()) ++heap_counters.interrupt_allocations;
  if (request == 0) return nullptr;
  ++heap_counters.sizes[std::min<size_t>(std::bit_width(request), heap_counters.sizes.size()) - 1];

  const size_t wanted = std::max<size_t>(request, heap_settings.minalloc);
  const size_t bytes = (sizeof(heap_block) + wanted + granule - 1) / granule * granule;
  Block block = take_first_fit(bytes);
  if (block == no_block && morecore(bytes, largest_growth)) block = take_first_fit(bytes);
  if (block == no_block) {
    ++heap_counters.failures;
    return nullptr;
  }
  ++heap_counters.allocations;
  std::byte* memory = pc::arena_base() + block + sizeof(heap_block);
  pc::unpoison(memory, request);
  return memory;
}

Block block_in_use_at(const void* memory) {
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(memory) - reinterpret_cast<uintptr_t>(pc::arena_base());
  if (offset == 0 || offset >= heap_end() || offset % granule != 0) return no_block;
  const auto block = static_cast<Block>(offset - sizeof(heap_block));
  return header_of(block).next == block ? block : no_block;
}

void report_invalid_free(const void* memory, const void* caller) {
  const uint32_t at = pc::shown_address(memory);
  const uint32_t from = pc::shown_address(caller);
  const std::string line =
      strprintf("free: WARNING! invalid pointer (%04X:%04X) pc = %04x:%04x proc %s", at >> 4, at & 15,
                from >> 16, from & 0xffff, current_process ? current_process->name.c_str() : "");
  kernel_warn(line);
  ++heap_counters.invalid_frees;
  kernel_log(line + " ");
  heap_status_log();
}

}  // namespace

void* heap_malloc(size_t bytes) { return allocate(bytes, largest_growth_without_waiting); }

void* heap_borrow(size_t bytes) {
  void* memory = allocate(bytes, SIZE_MAX);
  return memory || bytes == 0 ? memory : *borrowed.insert(::operator new(bytes)).first;
}

void* heap_alloc_wait(size_t bytes) {
  if (bytes == 0 || !proc_may_block()) return heap_borrow(bytes);
  // An alert cannot end this wait, so it is kept for the caller's next one.
  int alert = std::exchange(current_process->deferred_alert, wake::signal);
  void* memory;
  while (!(memory = allocate(bytes, SIZE_MAX))) {
    memory_waiters = true;
    if (const int value = proc_wait_event(&memory_waiters); value != wake::signal) alert = value;
  }
  current_process->deferred_alert = alert;
  return memory;
}

void heap_free(void* memory) {
  if (!pc::interrupts_enabled()) ++heap_counters.interrupt_frees;
  if (!memory) return;
  const Block block = block_in_use_at(memory);
  if (block == no_block) {
    if (borrowed.erase(memory)) return ::operator delete(memory);
    return report_invalid_free(memory, __builtin_return_address(0));
  }

  ++heap_counters.frees;
  const uint32_t bytes = header_of(block).bytes;
  pc::poison(memory, bytes - sizeof(heap_block));
  if (block + bytes == heap_end()) {
    give_back(bytes);
  } else {
    insert_free(block, bytes);
  }
  wake_memory_waiters();
}

void heap_trim() {
  Block previous = no_block;
  Block last = free_list;
  while (last != no_block && header_of(last).next != no_block)
    previous = std::exchange(last, header_of(last).next);
  if (previous == no_block || last + header_of(last).bytes != heap_end()) return;
  link_after(previous, no_block);
  free_bytes -= header_of(last).bytes;
  give_back(header_of(last).bytes);
  // The block and the room above it are one piece now, which may be enough for somebody.
  wake_memory_waiters();
}

uint32_t heap_free_bytes() { return free_bytes; }
uint32_t heap_core_left() { return static_cast<uint32_t>(pc::arena_size() - heap_end()); }
uint32_t heap_available() { return free_bytes + heap_core_left(); }
bool heap_is_low() { return int64_t{heap_available()} < heap_settings.threshold; }
bool heap_is_tight() { return int64_t{heap_available()} < 2 * int64_t{heap_settings.threshold}; }

unsigned heap_tag(const void* block) { return pc::shown_address(block) / granule & 0xffff; }

std::vector<FreeBlock> heap_free_list() {
  std::vector<FreeBlock> blocks;
  for (Block block = free_list; block != no_block; block = header_of(block).next) {
    blocks.push_back({heap_tag(pc::arena_base() + block + sizeof(heap_block)), header_of(block).bytes});
  }
  return blocks;
}

std::string heap_status_text() {
  return size_line() + "\n" + allocations_line() + "\n" +
         strprintf("threshold %u, minheap %u, minalloc %u\n", static_cast<uint32_t>(heap_settings.threshold),
                   heap_settings.minheap, heap_settings.minalloc) +
         collections_line() + "\n" + interrupts_line() + "\n";
}

}  // namespace zorv
