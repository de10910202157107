#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mirt/kernel/core/bytes.h"

namespace pc {
class File;
}

namespace mirt {

/// One piece of a packet, followed on the heap by its data area.
struct packet_buffer {
  packet_buffer* next = nullptr;
  packet_buffer* shared = nullptr;  ///< whose data area this one points into, if not its own
  uint8_t* data = nullptr;
  uint32_t count = 0;  ///< valid bytes from `data`
  uint32_t size = 0;   ///< of its own data area
  int references = 1;
};

/// The owner of a chain of buffers: a frame, a datagram or a run of a byte stream. Passing it by value
/// hands it over, and it frees itself. Its length is known, and appending is cheap, however long it is.
class Packet {
 public:
  Packet() = default;
  Packet(Packet&& other) noexcept { swap(other); }
  Packet& operator=(Packet&& other) noexcept {
    Packet(std::move(other)).swap(*this);
    return *this;
  }
  /// Most packets that end were handed over already, and have nothing to free.
  ~Packet() {
    if (first_) free_buffers();
  }

  /// Whether it has a buffer at all: false after a failed allocation, and once all is pulled.
  explicit operator bool() const { return first_ != nullptr; }
  size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }

  /// To fill it in place: write into the free end of its last buffer, then say how much was written.
  MutableBytes room();
  void commit(size_t bytes) {
    last_->count += static_cast<uint32_t>(bytes);
    length_ += bytes;
  }

  /// `for (Bytes piece : packet)` visits the bytes of each buffer in turn.
  struct Iterator {
    const packet_buffer* at;
    Bytes operator*() const { return {at->data, at->count}; }
    void operator++() { at = at->next; }
    bool operator==(const Iterator&) const = default;
  };
  Iterator begin() const { return {first_}; }
  Iterator end() const { return {nullptr}; }

 private:
  friend struct PacketChain;
  void free_buffers();
  void swap(Packet& other) noexcept {
    std::swap(first_, other.first_);
    std::swap(last_, other.last_);
    std::swap(length_, other.length_);
  }

  packet_buffer* first_ = nullptr;
  packet_buffer* last_ = nullptr;
  size_t length_ = 0;
};

/// An empty packet with room for `size` bytes, and for headers of `headroom` bytes in front of them;
/// false when the heap is too broken up. With interrupts off it comes from the interrupt pool, and is
/// false when that is empty or its buffers are too small.
Packet buf_alloc(size_t size, size_t headroom = 0);

/// The same for callers that take no null, and a packet that holds a copy of the bytes: see
/// `heap_alloc_wait`.
Packet buf_alloc_wait(size_t size, size_t headroom = 0);
Packet buf_from_data(Bytes bytes, size_t headroom = 0);

/// Makes the packet `size` bytes longer at the front and returns those bytes, to be filled in. A new
/// buffer has headroom for the layers below. Never fails.
MutableBytes buf_push_header(Packet& packet, size_t size);

/// Joins `more` to the end, without copying, and signals the packet's address.
void buf_append(Packet& packet, Packet more);

/// A packet that shares up to `length` bytes from `offset`, without copying them. It comes out short, or
/// false, when memory is. Shared bytes must not be changed.
Packet buf_dup_range(const Packet& packet, size_t offset = 0, size_t length = SIZE_MAX);

/// A copy of up to `length` bytes in one buffer; false when memory is short.
Packet buf_copy(const Packet& packet, size_t length = SIZE_MAX);

/// Keeps only the first `length` bytes.
void buf_trim(Packet& packet, size_t length);

/// Copy bytes out and return how many there were. `buf_pull_bytes` also removes them from the front.
size_t buf_peek(const Packet& packet, MutableBytes into, size_t offset = 0);
size_t buf_pull_bytes(Packet& packet, MutableBytes into);
size_t buf_discard(Packet& packet, size_t count);

/// A header of N bytes, taken off the front; nothing, and the packet as it was, when it is shorter.
template <size_t N>
std::optional<std::array<uint8_t, N>> buf_pull(Packet& packet) {
  if (packet.length() < N) return std::nullopt;
  std::array<uint8_t, N> header;
  buf_pull_bytes(packet, header);
  return header;
}

/// A packet that is too short is used up, and gives -1 (0 for 32 bits).
int buf_pull_byte(Packet& packet);
int buf_pull_be16(Packet& packet);
uint32_t buf_pull_be32(Packet& packet);

std::vector<uint8_t> buf_to_data(const Packet& packet);

/// Writes every buffer's bytes in order: 0, or -1 when a write fell short.
int buf_write_file(pc::File& file, const Packet& packet);
std::string buf_to_text(const Packet& packet);

using PacketQueue = std::deque<Packet>;

/// Appends the packet, if it is one, and wakes one process that waits on the queue's address.
void buf_enqueue(PacketQueue& queue, Packet packet);

/// False when the queue is empty.
Packet buf_dequeue(PacketQueue& queue);

/// Buffers made in advance for the interrupt handlers, which may not use the heap. A buffer that is freed
/// with interrupts off waits on a list of its own until the next refill gives it to the heap.
struct InterruptPool {
  uint16_t nibufs = 20;     ///< the pool is refilled to this many
  uint16_t ibufsize = 512;  ///< data bytes of each
  int intqlen = 0;          ///< buffers in the pool now
  int iminfree = -1;        ///< the lowest `intqlen` seen; -1 until the first refill
  uint32_t ibuffail = 0;    ///< interrupt-time allocations that failed
};
extern InterruptPool interrupt_pool;

/// A tick hook, and a step of the network process: frees what interrupt handlers freed, then fills the
/// pool from the heap.
void interrupt_pool_refill();

/// Gives the pool's buffers back to the heap, as it must when their size is changed.
void interrupt_pool_empty();

}  // namespace mirt
