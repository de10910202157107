#include "mirt/kernel/core/heap.h"

#include <algorithm>
#include <string>

#include "mirt/kernel/core/hooks.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "platform/arena.h"
#include "platform/processor.h"

namespace mirt {

namespace {

/// Blocks are known by where their header stands in the arena; 0 is none.
using Block = uint32_t;
constexpr Block nil = 0;

/// The header in front of every block. A free block links to the next free one, the free list being
/// in address order; a block in use links to itself, which is what the check before a free looks at.
struct block_header {
  Block next;
  uint32_t bytes;  ///< the whole block, header included
};

/// Every size is rounded up to a granule. The first block's header stands one header into the arena,
/// so that what follows a header is aligned as the granule is.
constexpr size_t granule = 16;
constexpr Block first_block = sizeof(block_header);

Block free_list = nil;
uint32_t heap_size = 0;

/// Taken around an allocation, so that one that waits (in mirt4) keeps the others out.
int16_t heap_lock = 0;

/// mirt4's processes that wait for a free, and the event that they wait on.
int memory_waiters = 0;

/// Set once the guard has fired: the shut-down that follows is served while the arena has room.
bool guard_fired = false;

/// The arena's first byte, which stays where it is for the run. It is asked for once, as every header
/// that the free list's walks visit is found from it.
std::byte* arena_start = nullptr;
std::byte* arena() { return arena_start ? arena_start : (arena_start = pc::arena_base()); }

// Headers stay poisoned, so that the sanitizer sees an overrun into one: only these two touch them.
[[gnu::no_sanitize_address]] block_header read_header(Block block) {
  return *reinterpret_cast<const block_header*>(arena() + block);
}

[[gnu::no_sanitize_address]] void write_header(Block block, block_header header) {
  *reinterpret_cast<block_header*>(arena() + block) = header;
}

/// Points the free list's `link` (or its head, for nil) at `successor`.
void set_successor(Block link, Block successor) {
  if (link == nil) {
    free_list = successor;
    return;
  }
  block_header header = read_header(link);
  header.next = successor;
  write_header(link, header);
}

Block heap_end() { return heap_size + first_block; }

bool resize_heap(size_t bytes) {
  const bool fits = bytes + first_block <= pc::arena_size();
  if (fits) heap_size = static_cast<uint32_t>(bytes);
  return fits;
}

/// Returns a block to the free list in address order, fused with a free neighbour on either side; a run
/// that then ends at the top goes back to the arena instead, so that `heap_core_left` counts it again.
void release_block(Block block, uint32_t bytes) {
  // The free neighbours: the last one below the block (and the one before that, which links to it) and
  // the first one above.
  Block before_below = nil;
  Block below = nil;
  Block above = free_list;
  while (above != nil && above < block) {
    before_below = std::exchange(below, above);
    above = read_header(above).next;
  }

  // The block stops reading as in use even where it vanishes into the free run below it, so that freeing
  // it again is caught.
  write_header(block, {above, bytes});
  Block start = block;
  Block predecessor = below;
  if (above != nil && block + bytes == above) {
    const block_header upper = read_header(above);
    bytes += upper.bytes;
    above = upper.next;
  }
  if (below != nil && below + read_header(below).bytes == block) {
    start = below;
    bytes += read_header(below).bytes;
    predecessor = before_below;
  }

  if (start + bytes == heap_end()) {
    set_successor(predecessor, above);
    resize_heap(heap_size - bytes);
    return;
  }
  write_header(start, {above, bytes});
  set_successor(predecessor, start);
}

/// mirt4 goes on searching where its last placement was, and mirt always starts at the bottom.
Block search_start = nil;

/// The first free block from the search start on (wrapping round) that is large enough; the request is
/// cut from its high end, which leaves the list as it is. mirt's start is always the lowest block.
Block take_fit(size_t bytes) {
  for (const bool wrapped : {false, true}) {
    Block previous = nil;
    for (Block block = free_list; block != nil;) {
      const block_header header = read_header(block);
      const bool skipped = wrapped ? block >= search_start : block < search_start;
      if (skipped || header.bytes < bytes) {
        previous = std::exchange(block, header.next);
        continue;
      }
      const auto rest = static_cast<uint32_t>(header.bytes - bytes);
      if (rest == 0) {
        set_successor(previous, header.next);
      } else {
        write_header(block, {header.next, rest});
      }
      write_header(block + rest, {block + rest, header.bytes - rest});
      if constexpr (release::mirt4) search_start = block;
      return block + rest;
    }
    if (search_start == nil) break;
  }
  return nil;
}

Block take_from_top(size_t bytes) {
  const Block fresh = heap_end();
  if (!resize_heap(heap_size + bytes)) return nil;
  write_header(fresh, {fresh, static_cast<uint32_t>(bytes)});
  return fresh;
}

Block block_in_use_at(const void* memory) {
  const uintptr_t offset = reinterpret_cast<uintptr_t>(memory) - reinterpret_cast<uintptr_t>(arena());
  if (offset < first_block + sizeof(block_header) || offset >= heap_end() || offset % granule != 0)
    return nil;
  const auto block = static_cast<Block>(offset - sizeof(block_header));
  const block_header header = read_header(block);
  return header.next == block && header.bytes >= granule && block + header.bytes <= heap_end() ? block : nil;
}

void* memory_of(Block block) { return arena() + block + sizeof(block_header); }

uint32_t segment_of(Block block) { return (block + sizeof(block_header)) / granule; }

}  // namespace

namespace {

void* refuse() {
  ++heap_counters.invalid_allocations;
  // Once the guard has fired nothing may wait for memory: the program is ending already.
  if (guard_fired) fatal_exit(252);
  return nullptr;
}

/// Places the request, unless the guard must fire first, which the caller then does.
void* allocate(size_t request, bool& guard_due) {
  if (!pc::interrupts_enabled()) ++heap_counters.interrupt_allocations;
  const size_t left = heap_core_left();
  guard_due = !guard_fired && (request > left || left - request < heap_settings.threshold);
  if (guard_due || request == 0) return nullptr;
  if (request > pc::arena_size()) return refuse();

  const size_t bytes = (sizeof(block_header) + request + granule - 1) / granule * granule;
  Block block = take_fit(bytes);
  if (block == nil) block = take_from_top(bytes);
  if (block == nil) return refuse();
  ++heap_counters.allocations;
  void* memory = memory_of(block);
  pc::unpoison(memory, request);
  std::fill_n(static_cast<std::byte*>(memory), request, std::byte{0});
  return memory;
}

[[noreturn]] void fire_guard() {
  guard_fired = true;
  memory_guard_fired();
}

}  // namespace

HeapSettings heap_settings;
HeapCounters heap_counters;

void* heap_alloc_core(size_t bytes) {
  bool guard_due = false;
  void* memory = allocate(bytes, guard_due);
  if (guard_due) fire_guard();
  return memory;
}

void* heap_alloc(size_t bytes) {
  bool guard_due = false;
  if constexpr (release::mirt4) {
    for (;;) {
      void* memory = allocate(bytes, guard_due);
      if (guard_due) fire_guard();
      if (memory || bytes == 0 || !proc_may_block()) return memory;
      ++memory_waiters;
      proc_wait_event(&memory_waiters);
      --memory_waiters;
    }
  }
  // The guard fires outside the lock, since the shut-down that it starts allocates too.
  // Serving an allocation never waits, so one that may not wait for the lock can be served all the same.
  const bool locked = resource_lock(heap_lock, true) == 0;
  void* memory = allocate(bytes, guard_due);
  if (locked) resource_unlock(heap_lock);
  if (guard_due) fire_guard();
  return memory;
}

void* heap_calloc(size_t count, size_t bytes) {
  // A product that does not fit is more than the arena holds, and is refused as such, never wrapped.
  return heap_alloc(bytes != 0 && count > SIZE_MAX / bytes ? SIZE_MAX : count * bytes);
}

char* heap_strdup(const char* text) {
  if (!text) return nullptr;
  const size_t bytes = std::char_traits<char>::length(text) + 1;
  auto* copy = static_cast<char*>(heap_alloc(bytes));
  if (copy) std::copy_n(text, bytes, copy);
  return copy;
}

void* heap_alloc_wait(size_t bytes) {
  void* memory = heap_alloc(bytes);
  if (!memory && bytes != 0) fire_guard();
  return memory;
}

void heap_free(void* memory) {
  if (!memory) return;
  if (!pc::interrupts_enabled()) ++heap_counters.interrupt_frees;
  const Block block = block_in_use_at(memory);
  if (block == nil) {
    kernel_warn(strprintf("\nfree(): corrupted Node (%04x:%04x) proc %s\n\n", pc::shown_address(memory) >> 4,
                          pc::shown_address(memory) & 15u,
                          current_process ? current_process->name.c_str() : ""));
    fatal_exit(255);
  }
  ++heap_counters.frees;
  const uint32_t bytes = read_header(block).bytes;
  pc::poison(memory, bytes - sizeof(block_header));
  release_block(block, bytes);
  if (heap_lock > 0) proc_signal_event(&heap_lock);
  if (memory_waiters > 0) proc_signal_event(&memory_waiters);
}

uint32_t heap_core_left() { return static_cast<uint32_t>(pc::arena_size() - heap_end()); }

bool heap_is_low() { return heap_core_left() < heap_settings.threshold; }

bool heap_is_scarce() { return heap_core_left() < 2 * uint64_t{heap_settings.threshold}; }

bool heap_check() {
  Block free = free_list;
  for (Block block = first_block; block < heap_end();) {
    const block_header header = read_header(block);
    if (header.bytes < granule || header.bytes % granule != 0 || block + header.bytes > heap_end())
      return false;
    if (block == free) {
      if (header.next != nil && header.next <= block) return false;
      free = header.next;
    } else if (header.next != block) {
      return false;
    }
    block += header.bytes;
  }
  return free == nil;
}

std::vector<HeapBlock> heap_free_list() {
  std::vector<HeapBlock> blocks;
  for (Block block = free_list; block != nil; block = read_header(block).next)
    blocks.push_back({segment_of(block), read_header(block).bytes});
  return blocks;
}

std::vector<HeapBlock> heap_used_list() {
  std::vector<HeapBlock> blocks;
  for (Block block = first_block; block < heap_end(); block += read_header(block).bytes) {
    if (read_header(block).next == block) blocks.push_back({segment_of(block), read_header(block).bytes});
  }
  return blocks;
}

}  // namespace mirt
