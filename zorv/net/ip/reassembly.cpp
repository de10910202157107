#include "zorv/net/ip/reassembly.h"

#include <algorithm>

#include "zorv/net/ip/ip.h"

namespace zorv {
namespace {

using Runs = std::vector<fragment_descriptor>;

std::list<Owned<reassembly_descriptor>> descriptors;

void free_descriptor(const reassembly_descriptor& descriptor) {
  descriptors.remove_if([unwanted = &descriptor](const auto& entry) { return entry.get() == unwanted; });
}

void reassembly_timer_fired(const reassembly_descriptor& descriptor) {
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
  descriptor->timer.function = [&expiring = *descriptor] { reassembly_timer_fired(expiring); };
  timer_set_ms(descriptor->timer, seconds_to_ms(ip_mib[IpMib::reasm_timeout]));
  return descriptors.emplace_front(std::move(descriptor)).get();
}

/// Drops the bytes of a run that lie before `offset`.
void cut_front(fragment_descriptor& run, size_t offset) {
  if (offset > run.offset) run.offset += buf_discard(run.data, offset - run.offset);
}

/// Makes one run of this one and the next, if they touch.
void join_with_next(Runs& runs, Runs::iterator run) {
  const auto next = run + 1;
  if (next == runs.end() || run->last() != next->offset) return;
  buf_append(run->data, std::move(next->data));
  runs.erase(next);
}

/// Where two overlap, the one that begins first keeps its bytes.
void add_fragment(Runs& runs, fragment_descriptor fragment) {
  auto next = std::partition_point(runs.begin(), runs.end(),
                                   [&](const auto& run) { return run.offset <= fragment.offset; });
  if (next != runs.begin()) cut_front(fragment, (next - 1)->last());
  if (fragment.data.empty()) return;

  const auto first_not_covered =
      std::find_if(next, runs.end(), [&](const auto& run) { return run.last() > fragment.last(); });
  next = runs.erase(next, first_not_covered);
  if (next != runs.end()) cut_front(*next, fragment.last());

  const auto added = runs.insert(next, std::move(fragment));
  join_with_next(runs, added);
  if (added != runs.begin()) join_with_next(runs, added - 1);
}

bool is_complete(const reassembly_descriptor& descriptor) {
  const Runs& runs = descriptor.runs;
  return descriptor.length != 0 && runs.size() == 1 && runs[0].offset == 0 &&
         runs[0].last() >= descriptor.length;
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
  if (!descriptor) descriptor = create_descriptor(ip);
  if (!descriptor) {
    ++ip_mib[IpMib::reasm_fails];
    return false;
  }
  timer_start(descriptor->timer);
  if (!ip.mf) descriptor->length = ip.offset + data.length();
  add_fragment(descriptor->runs, {ip.offset, std::move(data)});
  if (!is_complete(*descriptor)) return false;

  data = std::move(descriptor->runs[0].data);
  ip.length = static_cast<uint16_t>(ip.header_length() + descriptor->length);
  finish(*descriptor);
  return true;
}

const std::list<Owned<reassembly_descriptor>>& reassemblies() { return descriptors; }

void reassembly_compact() {
  for (const auto& descriptor : descriptors) {
    for (auto& run : descriptor->runs) buf_compact(run.data);
  }
}

void reassembly_abandon_all() { descriptors.clear(); }

}  // namespace zorv
