#include "mirt/kernel/core/packet.h"

#include <algorithm>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/process.h"
#include "platform/drive.h"
#include "platform/processor.h"

namespace mirt {

InterruptPool interrupt_pool;

namespace {

/// Room for a TCP, an IP and a link header, so that a segment needs one header buffer in all.
constexpr size_t header_headroom = 64;

packet_buffer* pool_buffers = nullptr;

/// Freed by interrupt handlers, to be given to the heap at the next refill.
packet_buffer* garbage_buffers = nullptr;

uint8_t* data_area(packet_buffer& buffer) { return reinterpret_cast<uint8_t*>(&buffer + 1); }

packet_buffer* make_buffer(void* memory, size_t size, size_t headroom = 0) {
  if (!memory) return nullptr;
  auto* buffer = new (memory) packet_buffer{.size = static_cast<uint32_t>(size)};
  buffer->data = data_area(*buffer) + headroom;
  return buffer;
}

packet_buffer* new_buffer(void* (*allocate)(size_t), size_t size, size_t headroom = 0) {
  return make_buffer(allocate(sizeof(packet_buffer) + headroom + size), headroom + size, headroom);
}

void push(packet_buffer*& list, packet_buffer* buffer) { buffer->next = std::exchange(list, buffer); }

void free_list(packet_buffer*& list) {
  while (list) heap_free(std::exchange(list, list->next));
}

/// The pool is kept highest buffer first, and is taken from the front. A buffer that was placed high
/// while the heap was full is so the first to go back to it: buried under newer ones, it would keep the
/// room above the heap small long after the rest of the memory came back.
void add_to_pool(packet_buffer* buffer) {
  packet_buffer** at = &pool_buffers;
  while (*at && *at > buffer) at = &(*at)->next;
  push(*at, buffer);
  ++interrupt_pool.intqlen;
}

void note_least_free() {
  InterruptPool& pool = interrupt_pool;
  // It stays -1 until the first refill.
  if (pool.intqlen < pool.iminfree) pool.iminfree = pool.intqlen;
}

/// Every buffer in the pool has `ibufsize` bytes, since a change of the size empties the pool.
packet_buffer* take_from_pool(size_t size, size_t headroom) {
  InterruptPool& pool = interrupt_pool;
  if (headroom + size > pool.ibufsize || !pool_buffers) {
    ++pool.ibuffail;
    note_least_free();
    return nullptr;
  }
  --pool.intqlen;
  note_least_free();
  packet_buffer* buffer = std::exchange(pool_buffers, pool_buffers->next);
  return make_buffer(buffer, buffer->size, headroom);
}

void buf_free_one(packet_buffer* buffer) {
  if (--buffer->references > 0) return;
  if (buffer->shared) buf_free_one(buffer->shared);
  if (pc::interrupts_enabled()) {
    heap_free(buffer);
  } else {
    push(garbage_buffers, buffer);
  }
}

void buf_free_chain(packet_buffer* buffer) {
  while (buffer) buf_free_one(std::exchange(buffer, buffer->next));
}

/// Whether the buffer has a data area that nobody else looks at.
bool is_private(const packet_buffer& buffer) { return !buffer.shared && buffer.references == 1; }

}  // namespace

/// The only code that relinks a packet's buffers.
struct PacketChain {
  static packet_buffer* first(const Packet& packet) { return packet.first_; }

  static Packet of(packet_buffer* buffer) {
    Packet packet;
    packet.first_ = packet.last_ = buffer;
    packet.length_ = buffer ? buffer->count : 0;
    return packet;
  }

  static void join(Packet& packet, Packet more) {
    if (!more) return;
    (packet.last_ ? packet.last_->next : packet.first_) = std::exchange(more.first_, nullptr);
    packet.last_ = more.last_;
    packet.length_ += more.length_;
  }

  static void grow_front(Packet& packet, size_t bytes) {
    packet.first_->data -= bytes;
    packet.first_->count += static_cast<uint32_t>(bytes);
    packet.length_ += bytes;
  }

  static void drop_front(Packet& packet, size_t bytes) {
    packet.length_ -= bytes;
    while (packet.first_ && packet.first_->count <= bytes) {
      bytes -= packet.first_->count;
      buf_free_one(std::exchange(packet.first_, packet.first_->next));
    }
    if (packet.first_) {
      packet.first_->data += bytes;
      packet.first_->count -= static_cast<uint32_t>(bytes);
    } else {
      packet.last_ = nullptr;
    }
  }

  /// `length` lies inside the packet, and is not 0.
  static void cut(Packet& packet, size_t length) {
    packet.length_ = length;
    packet_buffer* last = packet.first_;
    for (; last->count < length; last = last->next) length -= last->count;
    last->count = static_cast<uint32_t>(length);
    buf_free_chain(std::exchange(last->next, nullptr));
    packet.last_ = last;
  }
};

void Packet::free_buffers() { buf_free_chain(first_); }

MutableBytes Packet::room() {
  if (!last_ || !is_private(*last_)) return {};
  return {last_->data + last_->count, data_area(*last_) + last_->size};
}

Packet buf_alloc(size_t size, size_t headroom) {
  if (!pc::interrupts_enabled()) return PacketChain::of(take_from_pool(size, headroom));
  note_least_free();
  return PacketChain::of(new_buffer(heap_alloc, size, headroom));
}

Packet buf_alloc_wait(size_t size, size_t headroom) {
  note_least_free();
  return PacketChain::of(new_buffer(heap_alloc_wait, size, headroom));
}

Packet buf_from_data(Bytes bytes, size_t headroom) {
  Packet packet = buf_alloc_wait(bytes.size(), headroom);
  std::copy(bytes.begin(), bytes.end(), packet.room().begin());
  packet.commit(bytes.size());
  return packet;
}

MutableBytes buf_push_header(Packet& packet, size_t size) {
  packet_buffer* first = PacketChain::first(packet);
  if (!first || !is_private(*first) || static_cast<size_t>(first->data - data_area(*first)) < size) {
    first = new_buffer(heap_alloc_wait, 0, header_headroom + size);
    Packet body = std::exchange(packet, PacketChain::of(first));
    PacketChain::join(packet, std::move(body));
  }
  PacketChain::grow_front(packet, size);
  return {first->data, size};
}

void buf_append(Packet& packet, Packet more) {
  PacketChain::join(packet, std::move(more));
  proc_signal_event(&packet, 1);
}

Packet buf_dup_range(const Packet& packet, size_t offset, size_t length) {
  Packet duplicate;
  for (packet_buffer* source = PacketChain::first(packet); source && length > 0; source = source->next) {
    if (offset >= source->count) {
      offset -= source->count;
      continue;
    }
    packet_buffer* view = new_buffer(heap_alloc, 0);
    if (!view) break;
    view->shared = source->shared ? source->shared : source;
    ++view->shared->references;
    view->data = source->data + offset;
    view->count = static_cast<uint32_t>(std::min(length, source->count - offset));
    length -= view->count;
    offset = 0;
    PacketChain::join(duplicate, PacketChain::of(view));
  }
  return duplicate;
}

Packet buf_copy(const Packet& packet, size_t length) {
  Packet copy = PacketChain::of(new_buffer(heap_alloc, std::min(length, packet.length())));
  if (copy) copy.commit(buf_peek(packet, copy.room()));
  return copy;
}

void buf_trim(Packet& packet, size_t length) {
  if (length == 0) {
    packet = {};
  } else if (length < packet.length()) {
    PacketChain::cut(packet, length);
  }
}

size_t buf_peek(const Packet& packet, MutableBytes into, size_t offset) {
  size_t copied = 0;
  for (const Bytes piece : packet) {
    if (copied == into.size()) break;
    const size_t skipped = std::min(offset, piece.size());
    const size_t count = std::min(piece.size() - skipped, into.size() - copied);
    std::copy_n(piece.data() + skipped, count, into.data() + copied);
    offset -= skipped;
    copied += count;
  }
  return copied;
}

size_t buf_discard(Packet& packet, size_t count) {
  count = std::min(count, packet.length());
  PacketChain::drop_front(packet, count);
  return count;
}

size_t buf_pull_bytes(Packet& packet, MutableBytes into) {
  return buf_discard(packet, buf_peek(packet, into));
}

int buf_pull_byte(Packet& packet) {
  uint8_t byte = 0;
  return buf_pull_bytes(packet, {&byte, 1}) == 1 ? byte : -1;
}

int buf_pull_be16(Packet& packet) {
  std::array<uint8_t, 2> field;
  return buf_pull_bytes(packet, field) == field.size() ? get_be16(field.data()) : -1;
}

uint32_t buf_pull_be32(Packet& packet) {
  std::array<uint8_t, 4> field;
  return buf_pull_bytes(packet, field) == field.size() ? get_be32(field.data()) : 0;
}

std::vector<uint8_t> buf_to_data(const Packet& packet) {
  std::vector<uint8_t> bytes(packet.length());
  buf_peek(packet, bytes);
  return bytes;
}

int buf_write_file(pc::File& file, const Packet& packet) {
  for (const Bytes piece : packet) {
    if (!file.write(piece)) return -1;
  }
  return 0;
}

std::string buf_to_text(const Packet& packet) {
  std::string text;
  for (const Bytes piece : packet) text += text_of(piece);
  return text;
}

void buf_enqueue(PacketQueue& queue, Packet packet) {
  if (!packet) return;
  queue.push_back(std::move(packet));
  proc_signal_event(&queue, 1);
}

Packet buf_dequeue(PacketQueue& queue) {
  if (queue.empty()) return {};
  Packet packet = std::move(queue.front());
  queue.pop_front();
  return packet;
}

void interrupt_pool_refill() {
  InterruptPool& pool = interrupt_pool;
  free_list(garbage_buffers);
  while (pool.intqlen < pool.nibufs) {
    packet_buffer* buffer = new_buffer(heap_alloc, pool.ibufsize);
    if (!buffer) break;
    add_to_pool(buffer);
  }
  if (pool.iminfree < 0) pool.iminfree = pool.intqlen;
}

void interrupt_pool_empty() {
  free_list(pool_buffers);
  free_list(garbage_buffers);
  interrupt_pool.intqlen = 0;
}

}  // namespace mirt
