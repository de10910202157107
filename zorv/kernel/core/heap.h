#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

/// The node's own heap: first fit, in the machine's arena.
///
/// Whatever lives long or can be multiplied by a peer is allocated here (packets, control blocks, table
/// entries, processes), so that the free-memory threshold guards it. Strings and vectors are not.
namespace zorv {

struct HeapSettings {
  int32_t threshold = 16384;  ///< below this many free bytes, memory is shed and new work refused
  uint16_t minalloc = 0;
  uint16_t minheap = 16384;  ///< must be free for a multitasking shell to start
  bool debug = false;
};
extern HeapSettings heap_settings;

/// Null when memory is short, and for 0 bytes.
void* heap_malloc(size_t bytes);

/// Waits until there is room. May wait, but borrows where `proc_may_block` is false.
void* heap_alloc_wait(size_t bytes);

/// Neither fails nor waits: with the arena full, it borrows from the host. Only for something small
/// whose number is bounded by other things on the heap, such as a packet's header.
void* heap_borrow(size_t bytes);

void heap_free(void* block);

/// Bytes on the free list; and those plus what the heap can still grow by.
uint32_t heap_free_bytes();
uint32_t heap_available();
uint32_t heap_core_left();

/// Whether free memory is below the threshold, so that new work must be refused or put off.
bool heap_is_low();

/// Whether free memory is below twice the threshold. Then what a stranger sends makes no new state (a
/// connection, a table entry), so that a flood cannot take the heap below the threshold, where the
/// interrupt pool stops refilling and the node no longer hears anybody.
bool heap_is_tight();

/// Four hexadecimal digits that tell blocks apart on one screen; 0 for null. Not unique.
unsigned heap_tag(const void* block);

/// The deleter of `Owned`. It is chosen where the record is made, so an `Owned` member needs only a
/// forward declaration of its type.
template <class T>
struct HeapDelete {
  void (*destroy)(T*) = nullptr;
  void operator()(T* record) const { destroy(record); }
};

/// The owner of a record on the heap.
template <class T>
using Owned = std::unique_ptr<T, HeapDelete<T>>;

template <class T, class... Arguments>
Owned<T> heap_construct(void* block, Arguments&&... arguments) {
  if (!block) return nullptr;
  const auto destroy = [](T* record) {
    record->~T();
    heap_free(record);
  };
  return Owned<T>(new (block) T(std::forward<Arguments>(arguments)...), {destroy});
}

/// A new record, or null when memory is short.
template <class T, class... Arguments>
Owned<T> heap_new(Arguments&&... arguments) {
  return heap_construct<T>(heap_malloc(sizeof(T)), std::forward<Arguments>(arguments)...);
}

/// A new record, as `heap_alloc_wait`. May wait.
template <class T, class... Arguments>
Owned<T> heap_new_wait(Arguments&&... arguments) {
  return heap_construct<T>(heap_alloc_wait(sizeof(T)), std::forward<Arguments>(arguments)...);
}

/// The owner of plain bytes: `HeapBytes ring(heap_malloc(size))`.
struct HeapFree {
  void operator()(void* block) const { heap_free(block); }
};
using HeapBytes = std::unique_ptr<void, HeapFree>;

/// Gives a free block at the top of the heap back to the machine.
void heap_trim();

struct HeapCounters {
  uint32_t allocations = 0;
  uint32_t frees = 0;
  uint32_t invalid_frees = 0;
  uint32_t failures = 0;
  uint32_t morecores = 0;
  uint32_t trims = 0;
  uint32_t yellow = 0;
  uint32_t red = 0;
  uint32_t interrupt_allocations = 0;
  uint32_t interrupt_frees = 0;
  std::array<uint32_t, 16> sizes{};  ///< requests, by their highest bit
};
extern HeapCounters heap_counters;

struct FreeBlock {
  unsigned tag;
  size_t bytes;
};
std::vector<FreeBlock> heap_free_list();

/// The report of `memory status`, but for its last line.
std::string heap_status_text();

}  // namespace zorv
