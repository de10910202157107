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

/// Whether the fragment belongs to the datagram that the descriptor gathers.
bool same_datagram(const reassembly_descriptor& gathering, const ip_header& fragment) {
  return gathering.source == fragment.source && gathering.dest == fragment.dest &&
         gathering.protocol == fragment.protocol && gathering.id == fragment.id;
}

/// The descriptor of the fragment's datagram, which moves to the front of the list; null when none is
/// gathering it.
reassembly_descriptor* find_descriptor(const ip_header& fragment) {
  for (auto entry = descriptors.begin(); entry != descriptors.end(); ++entry) {
    if (!same_datagram(**entry, fragment)) continue;
    if (entry != descriptors.begin()) descriptors.splice(descriptors.begin(), descriptors, entry);
    return descriptors.front().get();
  }
  return nullptr;
}

/// A descriptor for the fragment's datagram, at the front of the list; null when the heap is full.
reassembly_descriptor* create_descriptor(const ip_header& fragment) {
  Owned<reassembly_descriptor> made = heap_new<reassembly_descriptor>();
  if (!made) return nullptr;
  reassembly_descriptor& gathering = *made;
  gathering.id = fragment.id;
  gathering.protocol = fragment.protocol;
  gathering.source = fragment.source;
  gathering.dest = fragment.dest;
  gathering.timer.function = [&gathering] { ip_reasm_timeout(gathering); };
  descriptors.push_front(std::move(made));
  recount(gathering);
  return &gathering;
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

/// One run from offset 0 to the known end.
bool is_complete(const reassembly_descriptor& gathering) {
  if (gathering.length == 0 || gathering.fragments.size() != 1) return false;
  const fragment_descriptor& only = gathering.fragments.front();
  return only.offset == 0 && only.last >= gathering.length;
}

/// The datagram has been delivered whole, by reassembly or as it came.
void datagram_done(const reassembly_descriptor& gathering) {
  free_descriptor(gathering);
  ++ip_mib[IpMib::reasm_oks];
}

/// Whether keeping the fragment would take the reassemblies past their share of memory, or its data
/// would end past the largest datagram.
bool too_much(const ip_header& fragment, const Packet& data, bool new_datagram) {
  if (size_t{fragment.offset} + data.length() > ip_max_length) return true;
  size_t wanted = memory_of(data) + sizeof(fragment_descriptor);
  if (new_datagram) wanted += sizeof(reassembly_descriptor);
  return held_by_all + wanted >= reassembly_limit();
}

/// The descriptor that gathers the fragment's datagram, made when none is yet; null when the fragment
/// may not be kept.
reassembly_descriptor* gatherer_for(const ip_header& fragment, const Packet& data,
                                    reassembly_descriptor* found) {
  if (too_much(fragment, data, found == nullptr)) return nullptr;
  return found ? found : create_descriptor(fragment);
}

/// Makes the gathered data the datagram's, and its header that of a whole datagram.
void take_whole(reassembly_descriptor& gathering, ip_header& ip, Packet& data) {
  data = std::move(gathering.fragments.front().data);
  // Bytes past the end that the last fragment gave were never part of the datagram.
  buf_trim(data, gathering.length);
  ip.offset = 0;
  ip.mf = false;
  ip.length = static_cast<uint16_t>(gathering.length + ip.header_length());
}

}  // namespace

bool ip_reassemble(ip_header& ip, Packet& data) {
  reassembly_descriptor* gathering = find_descriptor(ip);
  const bool is_fragment = ip.mf || ip.offset != 0;
  if (!is_fragment) {
    if (gathering) datagram_done(*gathering);
    return true;
  }

  ++ip_mib[IpMib::reasm_reqds];
  gathering = gatherer_for(ip, data, gathering);
  if (!gathering) {
    ++ip_mib[IpMib::reasm_fails];
    return false;
  }
  // Each fragment gives the datagram the whole time again.
  timer_start_ms(gathering->timer, seconds_to_ms(ip_mib[IpMib::reasm_timeout]));

  const auto end = static_cast<uint16_t>(ip.offset + data.length());
  if (!ip.mf) gathering->length = end;
  add_fragment(gathering->fragments, {.offset = ip.offset, .last = end, .data = std::move(data)});
  recount(*gathering);
  if (!is_complete(*gathering)) return false;
  take_whole(*gathering, ip, data);
  datagram_done(*gathering);
  return true;
}

const std::list<Owned<reassembly_descriptor>>& reassemblies() { return descriptors; }

size_t reassembly_limit() { return pc::arena_size() / 16; }
size_t reassembly_held() { return held_by_all; }

}  // namespace mirt
