#include "zorv/net/ax25/callsign.h"

#include <algorithm>

namespace zorv {
namespace {

constexpr int max_ssid = 15;
constexpr Callsign broadcast_calls[] = {qst_call, make_callsign("NODES"), mail_call, id_call};

int ssid_of(const Callsign& call) { return (call[ssid_index] & ssid_bits::ssid) >> 1; }

}  // namespace

bool is_broadcast_call(const Callsign& call) {
  return std::any_of(std::begin(broadcast_calls), std::end(broadcast_calls),
                     [&](const Callsign& all) { return ax25_addr_equal(call, all); });
}

std::optional<Callsign> ax25_text_to_addr(std::string_view text) {
  const size_t dash = text.find('-');
  const std::string_view name = text.substr(0, dash);
  const int ssid = dash == std::string_view::npos ? 0 : parse_decimal(text.substr(dash + 1));
  if (text.empty() || name.size() > callsign_characters || ssid < 0 || ssid > max_ssid) return std::nullopt;
  return make_callsign(name, ssid);
}

std::string ax25_addr_to_text(const Callsign& call) {
  std::string text;
  for (size_t i = 0; i < callsign_characters; ++i) {
    const auto c = static_cast<char>(call[i] >> 1);
    if (c == '\0') return text;
    if (c != ' ') text += c;
  }
  return ssid_of(call) == 0 ? text : text + strprintf("-%d", ssid_of(call));
}

bool ax25_same_name(const Callsign& a, const Callsign& b) {
  return std::equal(a.begin(), a.begin() + callsign_characters, b.begin());
}

bool ax25_addr_equal(const Callsign& a, const Callsign& b) {
  return ax25_same_name(a, b) && ssid_of(a) == ssid_of(b);
}

Callsign callsign_of(Bytes address) {
  Callsign call{};
  if (address.size() == call.size()) std::copy(address.begin(), address.end(), call.begin());
  return call;
}

std::string ax25_format_addr(Bytes address) { return ax25_addr_to_text(callsign_of(address)); }

bool ax25_parse_addr(std::string_view text, MutableBytes address) {
  const auto call = ax25_text_to_addr(text);
  if (!call || address.size() < call->size()) return false;
  std::copy(call->begin(), call->end(), address.begin());
  return true;
}

}  // namespace zorv
