#pragma once

#include <cstddef>
#include <cstdint>

/// The memory that a program's heap grows into: one block, in which the heap keeps its own break.
namespace pc {

/// Gives the machine that much memory in place of PC_MEMORY, before any of it is used.
void set_arena_size(size_t bytes);

/// The first byte, aligned to a page. The address is fixed for the run.
std::byte* arena_base();
size_t arena_size();

/// The byte at an offset, as a memory dump sees it: poisoned or not, and FF beyond the arena.
uint8_t arena_peek(size_t offset);

/// What a user is shown in place of a host pointer: the offset of a place in the arena, a number beyond
/// the arena for one in the program's own code or data, and 0 for any other.
uint32_t shown_address(const void* place);

/// Tell the address sanitizer which bytes may be touched. The arena starts out poisoned.
void poison(const void* first, size_t bytes);
void unpoison(const void* first, size_t bytes);

}  // namespace pc
