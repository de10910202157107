#include "mirt/kernel/core/packet.h"

#include <algorithm>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/process.h"
#include "platform/drive.h"
#include "platform/processor.h"

namespace mirt {

InterruptPool interrupt_pool;

namespace {

/// Headroom of a buffer that `buf_push_header` adds: a TCP, an IP and a link header fit in it, so a
/// segment on its way down gains one buffer in all.
constexpr size_t push_headroom = 64;

/// Both lists are linked through the buffers' `next`.
packet_buffer* pool_list = nullptr;
packet_buffer* deferred_list = nullptr;

uint8_t* own_area(packet_buffer& buffer) { return reinterpret_cast<uint8_t*>(&buffer) + sizeof buffer; }

size_t headroom_of(packet_buffer& buffer) { return static_cast<size_t>(buffer.data - own_area(buffer)); }

/// Whether the buffer's bytes are its own and nobody else looks at them, so they may be changed.
bool exclusive(const packet_buffer& buffer) { return buffer.owner == nullptr && buffer.refcount == 1; }

/// Sets up a fresh buffer header in a block of `sizeof(packet_buffer) + area` bytes.
packet_buffer* format_block(void* block, size_t area, size_t headroom) {
  if (block == nullptr) return nullptr;
  auto* buffer = new (block) packet_buffer;
  buffer->size = static_cast<uint32_t>(area);
  buffer->data = own_area(*buffer) + headroom;
  return buffer;
}

packet_buffer* heap_buffer(void* (*allocate)(size_t), size_t size, size_t headroom) {
  const size_t area = headroom + size;
  return format_block(allocate(sizeof(packet_buffer) + area), area, headroom);
}

void lower_iminfree() { interrupt_pool.iminfree = std::min(interrupt_pool.iminfree, interrupt_pool.intqlen); }

/// An interrupt handler's allocation. A change of `ibufsize` empties the pool, so every pooled buffer
/// has that many bytes.
packet_buffer* pool_buffer(size_t size, size_t headroom) {
  InterruptPool& pool = interrupt_pool;
  packet_buffer* buffer = nullptr;
  if (pool_list != nullptr && headroom + size <= pool.ibufsize) {
    buffer = pool_list;
    pool_list = buffer->next;
    --pool.intqlen;
  } else {
    ++pool.ibuffail;
  }
  lower_iminfree();
  return buffer ? format_block(buffer, buffer->size, headroom) : nullptr;
}

void give_to_heap(packet_buffer*& list) {
  while (list != nullptr) {
    packet_buffer* buffer = list;
    list = buffer->next;
    heap_free(buffer);
  }
}

/// Drops one reference. An interrupt handler cannot touch the heap, so what it frees is parked.
void drop_buffer(packet_buffer* buffer) {
  if (--buffer->refcount > 0) return;
  if (buffer->owner != nullptr) drop_buffer(buffer->owner);
  if (!pc::interrupts_enabled()) {
    buffer->next = deferred_list;
    deferred_list = buffer;
    return;
  }
  heap_free(buffer);
}

void drop_buffers(packet_buffer* buffer) {
  while (buffer != nullptr) {
    packet_buffer* following = buffer->next;
    drop_buffer(buffer);
    buffer = following;
  }
}

}  // namespace

/// Whatever relinks the buffers of a packet goes through here.
struct BufferChain {
  static packet_buffer* head(const Packet& packet) { return packet.head_; }

  static Packet single(packet_buffer* buffer) {
    Packet packet;
    if (buffer != nullptr) {
      packet.head_ = packet.tail_ = buffer;
      packet.length_ = buffer->count;
    }
    return packet;
  }

  static void attach(Packet& packet, Packet tail) {
    if (tail.head_ == nullptr) return;
    if (packet.tail_ != nullptr) {
      packet.tail_->next = tail.head_;
    } else {
      packet.head_ = tail.head_;
    }
    packet.tail_ = tail.tail_;
    packet.length_ += tail.length_;
    tail.head_ = tail.tail_ = nullptr;
    tail.length_ = 0;
  }

  /// Puts a buffer in front of the packet.
  static void lead_with(Packet& packet, packet_buffer* buffer) {
    Packet rest = std::move(packet);
    packet = single(buffer);
    attach(packet, std::move(rest));
  }

  static void widen_front(Packet& packet, size_t bytes) {
    packet.head_->data -= bytes;
    packet.head_->count += static_cast<uint32_t>(bytes);
    packet.length_ += bytes;
  }

  /// Buffers that the bytes use up are freed as they empty, and so is an empty one at the front.
  static void remove_front(Packet& packet, size_t bytes) {
    packet.length_ -= bytes;
    packet_buffer* buffer = packet.head_;
    for (; buffer != nullptr && buffer->count <= bytes; buffer = packet.head_) {
      bytes -= buffer->count;
      packet.head_ = buffer->next;
      drop_buffer(buffer);
    }
    if (buffer == nullptr) {
      packet.tail_ = nullptr;
      return;
    }
    buffer->data += bytes;
    buffer->count -= static_cast<uint32_t>(bytes);
  }

  /// Keeps `length` bytes, which is more than 0 and less than the packet holds.
  static void keep(Packet& packet, size_t length) {
    packet.length_ = length;
    packet_buffer* last = packet.head_;
    size_t before = 0;
    while (before + last->count < length) {
      before += last->count;
      last = last->next;
    }
    last->count = static_cast<uint32_t>(length - before);
    packet_buffer* cut_off = last->next;
    last->next = nullptr;
    packet.tail_ = last;
    drop_buffers(cut_off);
  }
};

void Packet::release() { drop_buffers(head_); }

MutableBytes Packet::room() {
  if (tail_ == nullptr || !exclusive(*tail_)) return {};
  uint8_t* end_of_area = own_area(*tail_) + tail_->size;
  uint8_t* end_of_data = tail_->data + tail_->count;
  return MutableBytes(end_of_data, end_of_area);
}

Packet buf_alloc(size_t size, size_t headroom) {
  if (!pc::interrupts_enabled()) return BufferChain::single(pool_buffer(size, headroom));
  lower_iminfree();
  return BufferChain::single(heap_buffer(heap_alloc, size, headroom));
}

Packet buf_alloc_wait(size_t size, size_t headroom) {
  lower_iminfree();
  return BufferChain::single(heap_buffer(heap_alloc_wait, size, headroom));
}

Packet buf_from_data(Bytes bytes, size_t headroom) {
  Packet packet = buf_alloc_wait(bytes.size(), headroom);
  MutableBytes room = packet.room();
  std::copy(bytes.begin(), bytes.end(), room.data());
  packet.commit(bytes.size());
  return packet;
}

size_t buf_peek(const Packet& packet, MutableBytes into, size_t offset) {
  size_t filled = 0;
  for (auto at = packet.begin(); at != packet.end() && filled < into.size(); ++at) {
    Bytes piece = *at;
    if (offset >= piece.size()) {
      offset -= piece.size();
      continue;
    }
    piece = piece.subspan(offset).first(std::min(piece.size() - offset, into.size() - filled));
    offset = 0;
    std::copy(piece.begin(), piece.end(), into.data() + filled);
    filled += piece.size();
  }
  return filled;
}

size_t buf_discard(Packet& packet, size_t count) {
  const size_t removed = std::min(count, packet.length());
  BufferChain::remove_front(packet, removed);
  return removed;
}

size_t buf_pull_bytes(Packet& packet, MutableBytes into) {
  const size_t copied = buf_peek(packet, into);
  return buf_discard(packet, copied);
}

int buf_pull_byte(Packet& packet) {
  std::array<uint8_t, 1> byte{};
  if (buf_pull_bytes(packet, byte) < byte.size()) return -1;
  return byte[0];
}

int buf_pull_be16(Packet& packet) {
  std::array<uint8_t, 2> field{};
  if (buf_pull_bytes(packet, field) < field.size()) return -1;
  return get_be16(field.data());
}

uint32_t buf_pull_be32(Packet& packet) {
  std::array<uint8_t, 4> field{};
  if (buf_pull_bytes(packet, field) < field.size()) return 0;
  return get_be32(field.data());
}

void buf_trim(Packet& packet, size_t length) {
  if (length == 0) {
    packet = Packet();
  } else if (length < packet.length()) {
    BufferChain::keep(packet, length);
  }
}

void buf_append(Packet& packet, Packet more) {
  BufferChain::attach(packet, std::move(more));
  proc_signal_event(&packet, 1);
}

MutableBytes buf_push_header(Packet& packet, size_t size) {
  packet_buffer* head = BufferChain::head(packet);
  const bool fits = head != nullptr && exclusive(*head) && headroom_of(*head) >= size;
  if (!fits) {
    head = heap_buffer(heap_alloc_wait, 0, push_headroom + size);
    BufferChain::lead_with(packet, head);
  }
  BufferChain::widen_front(packet, size);
  return MutableBytes(head->data, size);
}

Packet buf_dup_range(const Packet& packet, size_t offset, size_t length) {
  Packet range;
  for (packet_buffer* source = BufferChain::head(packet); source != nullptr && length > 0;
       source = source->next) {
    // Buffers before the offset, and empty ones, give no view.
    if (source->count <= offset) {
      offset -= source->count;
      continue;
    }
    packet_buffer* view = heap_buffer(heap_alloc, 0, 0);
    if (view == nullptr) break;
    view->owner = source->owner != nullptr ? source->owner : source;
    ++view->owner->refcount;
    view->data = source->data + offset;
    view->count = static_cast<uint32_t>(std::min<size_t>(length, source->count - offset));
    length -= view->count;
    offset = 0;
    BufferChain::attach(range, BufferChain::single(view));
  }
  return range;
}

Packet buf_copy(const Packet& packet, size_t length) {
  const size_t wanted = std::min(length, packet.length());
  Packet copy = BufferChain::single(heap_buffer(heap_alloc, wanted, 0));
  if (!copy) return copy;
  copy.commit(buf_peek(packet, copy.room()));
  return copy;
}

std::vector<uint8_t> buf_to_data(const Packet& packet) {
  std::vector<uint8_t> bytes;
  bytes.reserve(packet.length());
  for (const Bytes piece : packet) bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

std::string buf_to_text(const Packet& packet) {
  std::string text;
  text.reserve(packet.length());
  for (const Bytes piece : packet) text.append(text_of(piece));
  return text;
}

int buf_write_file(pc::File& file, const Packet& packet) {
  for (const Bytes piece : packet) {
    if (!file.write(piece)) return -1;
  }
  return 0;
}

void buf_enqueue(PacketQueue& queue, Packet packet) {
  if (!packet) return;
  queue.push_back(std::move(packet));
  proc_signal_event(&queue, 1);
}

Packet buf_dequeue(PacketQueue& queue) {
  Packet packet;
  if (!queue.empty()) {
    packet = std::move(queue.front());
    queue.pop_front();
  }
  return packet;
}

namespace {

/// One buffer for the pool, or null. A flood can empty the pool between every two refills, and a full
/// refill takes Nibufs buffers at once: so a buffer that would leave less than one and a half thresholds
/// above the heap is given back, and the frames that then find the pool empty are counted where it fails.
/// A buffer that comes from a hole lower in the heap costs that room nothing, and stays. Nor does a
/// refill ever end the node through the memory guard: it stops short of it.
packet_buffer* refill_buffer(size_t size) {
  const uint64_t room = heap_core_left();
  if (room < uint64_t{heap_settings.threshold} + sizeof(packet_buffer) + size) return nullptr;
  packet_buffer* buffer = heap_buffer(heap_alloc, size, 0);
  const uint64_t reserve = uint64_t{heap_settings.threshold} * 3 / 2;
  if (buffer != nullptr && heap_core_left() < room && heap_core_left() < reserve) {
    heap_free(buffer);
    return nullptr;
  }
  return buffer;
}

}  // namespace

void interrupt_pool_refill() {
  InterruptPool& pool = interrupt_pool;
  give_to_heap(deferred_list);
  for (; pool.intqlen < pool.nibufs; ++pool.intqlen) {
    packet_buffer* buffer = refill_buffer(pool.ibufsize);
    if (buffer == nullptr) break;
    // The pool is kept highest buffer first, and taken from the front. A buffer that was placed high
    // while the heap was full is so the first to go back to it: buried under newer ones, it would keep
    // the room above the heap small long after the rest of the memory came back.
    packet_buffer** at = &pool_list;
    while (*at != nullptr && *at > buffer) at = &(*at)->next;
    buffer->next = *at;
    *at = buffer;
  }
  if (pool.iminfree < 0) pool.iminfree = pool.intqlen;
}

void interrupt_pool_empty() {
  give_to_heap(pool_list);
  give_to_heap(deferred_list);
  interrupt_pool.intqlen = 0;
}

}  // namespace mirt
