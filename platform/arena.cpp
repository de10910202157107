#include "platform/arena.h"

#include <sys/mman.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/machine.h"
#include "platform/wiring.h"

#ifdef VEK_SANITIZE
#include <sanitizer/asan_interface.h>
#endif

// The linker's marks around the program's code and data.
extern "C" const char __executable_start[], _end[];

namespace pc {
namespace {

constexpr const char* variable = "PC_MEMORY";
constexpr size_t default_kb = 16384;
constexpr size_t least_kb = 64;
constexpr size_t most_kb = 1024 * 1024;

std::byte* base = nullptr;
size_t size = default_kb * 1024;

}  // namespace

void wire_memory() {
  if (const auto text = environment(variable)) {
    size_t kb = 0;
    const char* end = text->data() + text->size();
    if (std::from_chars(text->data(), end, kb).ptr != end || kb < least_kb || kb > most_kb) {
      wiring_error(variable, "expected a number of KB from " + std::to_string(least_kb) + " to " +
                                 std::to_string(most_kb));
    }
    set_arena_size(kb * 1024);
  }
  arena_base();
}

void set_arena_size(size_t bytes) { size = bytes; }
size_t arena_size() { return size; }

std::byte* arena_base() {
  if (base) return base;
  void* mapping =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) wiring_error(variable, std::strerror(errno));
  poison(mapping, size);
  return base = static_cast<std::byte*>(mapping);
}

[[gnu::no_sanitize_address]] uint8_t arena_peek(size_t offset) {
  return offset < size ? static_cast<uint8_t>(arena_base()[offset]) : 0xff;
}

uint32_t shown_address(const void* place) {
  const auto offset_from = [](const void* origin, const void* to) {
    return reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(origin);
  };
  if (const size_t offset = offset_from(arena_base(), place); offset < size) return offset;
  const size_t offset = offset_from(__executable_start, place);
  return offset < offset_from(__executable_start, _end) ? size + offset : 0;
}

#ifdef VEK_SANITIZE
void poison(const void* first, size_t bytes) { __asan_poison_memory_region(first, bytes); }
void unpoison(const void* first, size_t bytes) { __asan_unpoison_memory_region(first, bytes); }
#else
void poison(const void*, size_t) {}
void unpoison(const void*, size_t) {}
#endif

}  // namespace pc
