#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

/// The node's own heap, in the machine's arena, behind a memory guard: first fit in mirt, where mirt4 goes on
/// from its last placement.
///
/// Whatever lives long or can be multiplied by a peer is allocated here (packets, control blocks, table
/// entries, processes, stacks), so that the guard sees it. Strings and vectors are not.
///
/// Every allocation first checks that the room left above the heap stays at the threshold or more.
/// Below it the node does not limp on: it reboots when `reboot` is on, else it shuts down with 252. So
/// a null comes back only when the heap is too broken up for the request.
namespace mirt {

struct HeapSettings {
  uint32_t threshold = 16384;  ///< bytes that must stay free after an allocation
  bool reboot = false;         ///< reboot rather than end the program when memory runs short
};
extern HeapSettings heap_settings;

struct HeapCounters {
  uint32_t allocations = 0;
  uint32_t frees = 0;
  uint32_t invalid_allocations = 0;  ///< requests that the heap could not place
  uint32_t interrupt_allocations = 0;
  uint32_t interrupt_frees = 0;
};
extern HeapCounters heap_counters;

/// The allocation itself, zero-filled, behind the guard; null for 0 bytes or a heap too broken up.
void* heap_alloc_core(size_t bytes);

/// The same under the heap lock. mirt4 instead waits until memory is freed, where the caller may wait.
void* heap_alloc(size_t bytes);
void* heap_calloc(size_t count, size_t bytes);

/// A copy of the text, with its NUL, on the heap; null for null.
char* heap_strdup(const char* text);

/// For callers that take no null: a heap too broken up for the request is the guard's case.
void* heap_alloc_wait(size_t bytes);

/// Checks the block's header first: a damaged heap ends the program with 255. Null is ignored.
void heap_free(void* block);

/// The room between the highest block in use and the top of the arena.
uint32_t heap_core_left();

/// Whether free memory is below the threshold, so that servers must refuse new work.
bool heap_is_low();

/// Whether free memory is below twice the threshold, so that what a stranger sends must not make state
/// that the node keeps: a call, a neighbour learnt, a query's process.
bool heap_is_scarce();

/// Gives a record made by `heap_new` back: its destructor, then its block. Being a plain function
/// pointer, it lets an `Owned` member stand on a forward declaration of its type.
template <class T>
struct HeapRelease {
  void (*release)(T*) = nullptr;
  void operator()(T* record) const {
    if (release) release(record);
  }
};

/// The owner of a record on the heap.
template <class T>
using Owned = std::unique_ptr<T, HeapRelease<T>>;

namespace detail {

template <class T>
void destroy_on_heap(T* record) {
  record->~T();
  heap_free(record);
}

template <class T, class... Arguments>
Owned<T> build_in(void* block, Arguments&&... arguments) {
  if (block == nullptr) return Owned<T>();
  T* record = ::new (block) T(std::forward<Arguments>(arguments)...);
  return Owned<T>(record, HeapRelease<T>{&destroy_on_heap<T>});
}

}  // namespace detail

/// A new record, or null when the heap is too broken up.
template <class T, class... Arguments>
Owned<T> heap_new(Arguments&&... arguments) {
  return detail::build_in<T>(heap_alloc(sizeof(T)), std::forward<Arguments>(arguments)...);
}

/// A new record for a caller that takes no null, as `heap_alloc_wait`.
template <class T, class... Arguments>
Owned<T> heap_new_wait(Arguments&&... arguments) {
  return detail::build_in<T>(heap_alloc_wait(sizeof(T)), std::forward<Arguments>(arguments)...);
}

/// The owner of a block of plain bytes, as in `HeapBytes ring(heap_alloc(size))`.
struct HeapBlockFree {
  void operator()(void* block) const { heap_free(block); }
};
using HeapBytes = std::unique_ptr<void, HeapBlockFree>;

/// One block of a listing: its arena offset in 16-byte units, as a segment would read, and its size.
struct HeapBlock {
  uint32_t segment;
  uint32_t bytes;
};
std::vector<HeapBlock> heap_free_list();
std::vector<HeapBlock> heap_used_list();

/// Whether every header of the heap is sound.
bool heap_check();

}  // namespace mirt
