#include "zorv/net/ip/options.h"

#include "zorv/net/ip/icmp.h"
#include "zorv/net/ip/route.h"

namespace zorv {
namespace {

enum class Option : uint8_t {
  end = 0,
  no_operation = 1,
  loose_route = 3,
  record_route = 7,
  strict_route = 9
};

/// The other bits of an option's first byte are its copy flag and class.
constexpr uint8_t option_number_mask = 0x1f;

constexpr size_t length_at = 1;
constexpr size_t pointer_at = 2;

/// A route's pointer counts from 1 at the option's first byte, so its first address is at 4.
constexpr uint8_t first_pointer = 4;
constexpr uint8_t slot_length = 4;

enum class Verdict { fine, report, report_and_drop };

bool is_sound_route(Bytes option) {
  return option.size() > pointer_at && option[pointer_at] >= first_pointer;
}

/// The place for an address that the route points at; null when there is no whole one left.
uint8_t* current_slot(MutableBytes option) {
  const size_t at = option[pointer_at] - 1u;
  return at + slot_length <= option.size() ? &option[at] : nullptr;
}

void record_own_address(MutableBytes option, uint32_t dest, OptionsOutcome& outcome) {
  put_be32(current_slot(option), local_address_towards(dest));
  option[pointer_at] += slot_length;
  outcome.rewritten = true;
}

Verdict follow_source_route(MutableBytes option, ip_header& ip, OptionsOutcome& outcome) {
  if (!is_sound_route(option)) return Verdict::report_and_drop;
  const uint8_t* slot = current_slot(option);
  if (slot && find_iface_by_address(ip.dest)) {
    ip.dest = get_be32(slot);
    record_own_address(option, ip.dest, outcome);
  }
  return Verdict::fine;
}

Verdict record_route(MutableBytes option, const ip_header& ip, OptionsOutcome& outcome) {
  if (!is_sound_route(option)) return Verdict::report_and_drop;
  if (!current_slot(option)) {
    const bool full = option[pointer_at] > option.size();
    return full ? Verdict::report : Verdict::report_and_drop;
  }
  record_own_address(option, ip.dest, outcome);
  return Verdict::fine;
}

/// The option at the front of `rest`; empty when its length is missing or impossible.
MutableBytes whole_option(MutableBytes rest) {
  if (rest.size() <= length_at || rest[length_at] <= length_at || rest[length_at] > rest.size()) return {};
  return rest.first(rest[length_at]);
}

Verdict process_option(Option number, MutableBytes option, ip_header& ip, OptionsOutcome& outcome) {
  if (option.empty()) return Verdict::report_and_drop;
  switch (number) {
    case Option::strict_route: outcome.strict_route = true; [[fallthrough]];
    case Option::loose_route: return follow_source_route(option, ip, outcome);
    case Option::record_route: return record_route(option, ip, outcome);
    default: return Verdict::fine;
  }
}

}  // namespace

OptionsOutcome process_ip_options(ip_header& ip, const Packet& data, bool broadcast) {
  OptionsOutcome outcome;
  const MutableBytes options(ip.options.data(), ip.optlen);
  for (size_t at = 0; at < options.size() && !outcome.drop;) {
    const auto number = static_cast<Option>(options[at] & option_number_mask);
    if (number == Option::end) break;
    if (number == Option::no_operation) {
      ++at;
      continue;
    }
    const MutableBytes option = whole_option(options.subspan(at));
    const Verdict verdict = process_option(number, option, ip, outcome);
    if (verdict != Verdict::fine && !broadcast) {
      const auto pointer = static_cast<uint8_t>(ip_header_length + at);
      send_icmp_error(ip, data, {.type = IcmpType::parameter_problem, .pointer = pointer});
    }
    outcome.drop = verdict == Verdict::report_and_drop;
    at += option.size();
  }
  return outcome;
}

}  // namespace zorv
