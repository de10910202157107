#include "mirt/net/ip/reassembly.h"

#include <algorithm>

#include "mirt/net/ip/ip.h"
#include "platform/arena.h"

namespace mirt {
namespace {

using Fragments = std::vector<fragment_descriptor>;

std::list<Owned<reassembly_descriptor>> descriptors;
size_t held_by_all = 0;

/// What a packet takes of the heap: the whole of each buffer, not only the bytes in use, since a small
/// fragment may sit in a large buffer of the interrupt pool.
size_t memory_of(const Packet& packet) {
  size_t bytes = 0;
  for (auto buffer = packet.begin(); buffer != packet.end(); ++buffer) {
    bytes += sizeof(packet_buffer) + buffer.at->size;
  }
  return bytes;
}

void recount(reassembly_descriptor& descriptor) {
  held_by_all -= descriptor.held;
  descriptor.held = sizeof(reassembly_descriptor);
  for (const auto& fragment : descriptor.fragments) {
    descriptor.held += sizeof(fragment_descriptor) + memory_of(fragment.data);
  }
  held_by_all += descriptor.held;
}

void free_descriptor(const reassembly_descriptor& descriptor) {
  held_by_all -= descriptor.held;
  descriptors.remove_if([unwanted = &descriptor](const auto& entry) { return entry.get() == unwanted; });
}

void ip_reasm_timeout(const reassembly_descriptor& descriptor) {
  ++ip_mib[IpMib::reasm_fails];
  free_descriptor(descriptor);
}

reassembly_descriptor* find_descriptor(const ip_header& ip) {
  const auto found = std::find_if(descriptors.begin(), descriptors.end(), [&](const auto& entry) {
    return entry->id == ip.id && entry->source == ip.source && entry->dest == ip.dest &&
           entry->protocol == ip.protocol;
  });
  if (found == descriptors.end()) return nullptr;
  descriptors.splice(descriptors.begin(), descriptors, found);
  return found->get();
}

reassembly_descriptor* create_descriptor(const ip_header& ip) {
  auto descriptor = heap_new<reassembly_descriptor>();
  if (!descriptor) return nullptr;
  descriptor->source = ip.source;
  descriptor->dest = ip.dest;
  descriptor->id = ip.id;
  descriptor->protocol = ip.protocol;
  descriptor->timer.function = [&expiring = *descriptor] { ip_reasm_timeout(expiring); };
  reassembly_descriptor* made = descriptors.emplace_front(std::move(descriptor)).get();
  recount(*made);
  return made;
}

/// Drops the bytes of a fragment that lie before `offset`.
void cut_front(fragment_descriptor& fragment, size_t offset) {
  if (offset <= fragment.offset) return;
  buf_discard(fragment.data, offset - fragment.offset);
  fragment.offset = static_cast<uint16_t>(std::min<size_t>(offset, fragment.last));
}

/// Makes one fragment of this one and the next, if they touch.
void join_with_next(Fragments& fragments, Fragments::iterator fragment) {
  const auto next = fragment + 1;
  if (next == fragments.end() || fragment->last != next->offset) return;
  buf_append(fragment->data, std::move(next->data));
  fragment->last = next->last;
  fragments.erase(next);
}

// Where two overlap, data held already wins over the front of the new fragment, and the new fragment
// wins over the front of those after it.
void add_fragment(Fragments& fragments, fragment_descriptor fragment) {
  auto next = std::partition_point(fragments.begin(), fragments.end(),
                                   [&](const auto& held) { return held.offset <= fragment.offset; });
  if (next != fragments.begin()) cut_front(fragment, (next - 1)->last);
  if (fragment.offset >= fragment.last) return;

  const auto first_not_covered =
      std::find_if(next, fragments.end(), [&](const auto& held) { return held.last > fragment.last; });
  next = fragments.erase(next, first_not_covered);
  if (next != fragments.end()) cut_front(*next, fragment.last);

  const auto added = fragments.insert(next, std::move(fragment));
  join_with_next(fragments, added);
  if (added != fragments.begin()) join_with_next(fragments, added - 1);
}

bool is_complete(const reassembly_descriptor& descriptor) {
  const Fragments& fragments = descriptor.fragments;
  return descriptor.length != 0 && fragments.size() == 1 && fragments[0].offset == 0 &&
         fragments[0].last >= descriptor.length;
}

void finish(const reassembly_descriptor& descriptor) {
  ++ip_mib[IpMib::reasm_oks];
  free_descriptor(descriptor);
}

}  // namespace

bool ip_reassemble(ip_header& ip, Packet& data) {
  reassembly_descriptor* descriptor = find_descriptor(ip);
  if (ip.offset == 0 && !ip.mf) {
    if (descriptor) finish(*descriptor);
    return true;
  }

  ++ip_mib[IpMib::reasm_reqds];
  if (ip.offset + data.length() > ip_max_length || held_by_all + memory_of(data) +
                                                           sizeof(fragment_descriptor) +
                                                           (descriptor ? 0 : sizeof(reassembly_descriptor)) >=
                                                       reassembly_limit()) {
    ++ip_mib[IpMib::reasm_fails];
    return false;
  }
  if (!descriptor) descriptor = create_descriptor(ip);
  if (!descriptor) {
    ++ip_mib[IpMib::reasm_fails];
    return false;
  }
  timer_start_ms(descriptor->timer, seconds_to_ms(ip_mib[IpMib::reasm_timeout]));

  const auto last = static_cast<uint16_t>(ip.offset + data.length());
  if (!ip.mf) descriptor->length = last;
  add_fragment(descriptor->fragments, {.offset = ip.offset, .last = last, .data = std::move(data)});
  recount(*descriptor);
  if (!is_complete(*descriptor)) return false;

  // Bytes past the end that the last fragment gave were never part of the datagram.
  data = std::move(descriptor->fragments[0].data);
  buf_trim(data, descriptor->length);
  ip.length = static_cast<uint16_t>(ip.header_length() + descriptor->length);
  ip.offset = 0;
  ip.mf = false;
  finish(*descriptor);
  return true;
}

const std::list<Owned<reassembly_descriptor>>& reassemblies() { return descriptors; }

size_t reassembly_limit() { return pc::arena_size() / 16; }
size_t reassembly_held() { return held_by_all; }

}  // namespace mirt
