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

/// One buffer of a packet. Its own data area, when it has one, follows it in the same heap block; a
/// buffer without one shows bytes of its `owner`, whose count of references it holds one of.
struct packet_buffer {
  packet_buffer* next = nullptr;  ///< of the same packet
  uint32_t size = 0;              ///< bytes of its own data area
  int refcount = 1;
  packet_buffer* owner = nullptr;
  uint8_t* data = nullptr;  ///< the first valid byte
  uint32_t count = 0;       ///< valid bytes from `data`
};

/// A frame, a datagram or a stretch of a byte stream: a chain of buffers with one owner. A `Packet`
/// passed by value is handed over, and the last holder's destructor frees the buffers. It knows its
/// length and its last buffer, so neither measuring nor appending walks the chain.
class Packet {
 public:
  Packet() = default;
  Packet(Packet&& other) noexcept
      : head_(std::exchange(other.head_, nullptr)),
        tail_(std::exchange(other.tail_, nullptr)),
        length_(std::exchange(other.length_, 0)) {}
  Packet& operator=(Packet&& other) noexcept {
    if (this != &other) {
      Packet gone(std::move(*this));
      head_ = std::exchange(other.head_, nullptr);
      tail_ = std::exchange(other.tail_, nullptr);
      length_ = std::exchange(other.length_, 0);
    }
    return *this;
  }
  ~Packet() {
    // Most packets were handed on before they end, and hold nothing.
    if (head_ != nullptr) release();
  }

  /// False when it holds no buffer: after a failed allocation, or once everything was pulled.
  explicit operator bool() const { return head_ != nullptr; }
  size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }

  /// Filling in place: `room()` is the unused end of the last buffer (empty when that buffer's data is
  /// shared), and `commit` says how many bytes were written there.
  MutableBytes room();
  void commit(size_t bytes) {
    tail_->count += static_cast<uint32_t>(bytes);
    length_ += bytes;
  }

  /// `for (Bytes piece : packet)` gives each buffer's bytes in turn.
  struct Iterator {
    const packet_buffer* at;
    Bytes operator*() const { return Bytes(at->data, at->count); }
    void operator++() { at = at->next; }
    bool operator==(const Iterator& other) const { return at == other.at; }
  };
  Iterator begin() const { return Iterator{head_}; }
  Iterator end() const { return Iterator{nullptr}; }

 private:
  friend struct BufferChain;
  void release();

  packet_buffer* head_ = nullptr;
  packet_buffer* tail_ = nullptr;
  size_t length_ = 0;
};

/// An empty packet with room for `size` bytes and `headroom` bytes of headers before them; false when
/// the heap is too broken up. With interrupts off it is a buffer of the interrupt pool, and false when
/// the pool is empty or its buffers are too small.
Packet buf_alloc(size_t size, size_t headroom = 0);

/// For callers that take no null (see `heap_alloc_wait`): an empty packet, and one that holds a copy
/// of the bytes.
Packet buf_alloc_wait(size_t size, size_t headroom = 0);
Packet buf_from_data(Bytes bytes, size_t headroom = 0);

/// Cuts the packet after `length` bytes; at 0 it frees it all.
void buf_trim(Packet& packet, size_t length);

/// Up to `length` bytes from `offset`, shared rather than copied, which must then not be changed. When
/// memory is short the result is short, or false.
Packet buf_dup_range(const Packet& packet, size_t offset = 0, size_t length = SIZE_MAX);

/// Up to `length` bytes copied into one buffer; false when memory is short.
Packet buf_copy(const Packet& packet, size_t length = SIZE_MAX);

/// Each returns how many bytes it copied or removed. `buf_peek` leaves the packet as it is.
size_t buf_peek(const Packet& packet, MutableBytes into, size_t offset = 0);
size_t buf_pull_bytes(Packet& packet, MutableBytes into);
size_t buf_discard(Packet& packet, size_t count);

/// A header of N bytes taken off the front, or nothing, with the packet untouched, when it is shorter.
template <size_t N>
std::optional<std::array<uint8_t, N>> buf_pull(Packet& packet) {
  std::optional<std::array<uint8_t, N>> header;
  if (packet.length() >= N) buf_pull_bytes(packet, header.emplace());
  return header;
}

/// Fields off the front. Too short a packet is used up and gives -1, or 0 for the 32-bit field.
int buf_pull_byte(Packet& packet);
int buf_pull_be16(Packet& packet);
uint32_t buf_pull_be32(Packet& packet);

/// Adds `more` at the end without copying, and signals the packet's address.
void buf_append(Packet& packet, Packet more);

/// Lengthens the packet by `size` bytes at its front and returns them to be filled in. A buffer that
/// has to be added has headroom for the layers below. Never fails.
MutableBytes buf_push_header(Packet& packet, size_t size);

std::vector<uint8_t> buf_to_data(const Packet& packet);
std::string buf_to_text(const Packet& packet);

/// Writes the bytes of every buffer in turn: 0, or -1 when a write fell short.
int buf_write_file(pc::File& file, const Packet& packet);

using PacketQueue = std::deque<Packet>;

/// Adds the packet, when there is one, at the tail and wakes one process waiting on the queue.
void buf_enqueue(PacketQueue& queue, Packet packet);

/// The packet at the head, or false for an empty queue.
Packet buf_dequeue(PacketQueue& queue);

/// Buffers put by in advance for interrupt handlers, which must not touch the heap. What a handler
/// frees is parked on a list of its own until the next refill hands it to the heap.
struct InterruptPool {
  uint16_t nibufs = 20;     ///< the pool is refilled to this many
  uint16_t ibufsize = 512;  ///< data bytes of each
  int intqlen = 0;          ///< buffers in the pool now
  int iminfree = -1;        ///< the lowest `intqlen` seen; -1 until the first refill
  uint32_t ibuffail = 0;    ///< interrupt-time allocations that failed
};
extern InterruptPool interrupt_pool;

/// A tick hook, and a step of the network process: gives the parked buffers to the heap and fills the
/// pool up again from it; while memory is scarce, only with buffers that leave one and a half thresholds
/// free above the heap.
void interrupt_pool_refill();

/// Hands every pooled and parked buffer back to the heap, as a new buffer size needs.
void interrupt_pool_empty();

}  // namespace mirt
