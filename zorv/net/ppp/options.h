#pragma once

#include <algorithm>

#include "zorv/net/ppp/machine.h"

/// How options are asked for and answered, which is the same for LCP and IPCP. Each of them supplies a
/// block of values, `option_value` to write one, `check_option` to judge one, and `missing_options` to say
/// which of its wishes a request leaves out.
namespace zorv {

struct PppOption {
  uint8_t type;
  Bytes value;
};

/// Nothing when their lengths do not add up.
inline std::optional<std::vector<PppOption>> parse_options(Bytes bytes) {
  std::vector<PppOption> options;
  for (; !bytes.empty(); bytes = bytes.subspan(bytes[1])) {
    if (bytes.size() < 2 || bytes[1] < 2 || bytes[1] > bytes.size()) return std::nullopt;
    options.push_back({bytes[0], bytes.subspan(2, bytes[1] - 2)});
  }
  return options;
}

/// A set of options has one bit for each type. Higher types are never negotiated, and so have none.
constexpr int option_types = 16;
constexpr uint16_t option_bit(int type) { return type < option_types ? static_cast<uint16_t>(1 << type) : 0; }

/// The local side is what we ask of the peer, and the remote side what the peer asks of us.
template <class Block>
struct OptionSide {
  uint16_t will = Block::known;  ///< what may be negotiated
  Block want;                    ///< what the operator has set
  Block work;                    ///< where the negotiation stands

  bool wants(int type) const { return want.negotiate & option_bit(type); }
  bool uses(int type) const { return work.negotiate & option_bit(type); }
};

template <class Block>
struct OptionSides {
  OptionSide<Block> local;
  OptionSide<Block> remote;

  void reset() {
    local.work = local.want;
    local.will |= local.want.negotiate;
    remote.work.negotiate = 0;
    remote.will |= remote.want.negotiate;
  }
};

template <class Value>
void append_big_endian(Octets& bytes, Value value) {
  for (int shift = 8 * (sizeof value - 1); shift >= 0; shift -= 8)
    bytes.push_back(static_cast<uint8_t>(value >> shift));
}

/// The block's value for the option, and then whatever more the received one had.
template <class Block>
void append_option(Octets& list, const Block& block, uint8_t type, Bytes received = {}) {
  Octets value = option_value(block, type);
  value.insert(value.end(), received.begin() + std::min(value.size(), received.size()), received.end());
  list.insert(list.end(), {type, static_cast<uint8_t>(2 + value.size())});
  list.insert(list.end(), value.begin(), value.end());
}

template <class Block>
Octets option_list(const Block& block, uint16_t set) {
  Octets list;
  for (uint8_t type = 0; type < option_types; ++type) {
    if (set & option_bit(type)) append_option(list, block, type);
  }
  return list;
}

template <class Data>
Octets make_request(const Data& data) {
  return option_list(data.local.work, data.local.work.negotiate);
}

/// Ack, Nak or Reject; nothing for an option that is too short for its value.
template <class Data, class Side>
std::optional<PppCode> judge_option(Data& data, Side& side, const PppOption& option) {
  const auto verdict = check_option(data, side, option);
  return verdict && !(side.will & option_bit(option.type)) ? PppCode::configure_reject : verdict;
}

/// The answer has the worst of the options' verdicts, and lists those that got it.
template <class Data>
bool answer_request(ppp_machine& machine, Data& data, const PppPacket& request) {
  auto& side = data.remote;
  side.work.negotiate = 0;
  PppCode worst = PppCode::configure_ack;
  Octets reply;
  const auto worsen = [&](PppCode verdict) {
    if (verdict > worst) reply.clear();
    worst = std::max(worst, verdict);
    return verdict == worst;
  };

  const auto options = parse_options(request.data);
  for (const PppOption& option : *options) {
    const auto verdict = judge_option(data, side, option);
    if (!verdict) return false;
    if (verdict != PppCode::configure_reject) side.work.negotiate |= option_bit(option.type);
    if (worsen(*verdict)) append_option(reply, side.work, option.type, option.value);
  }
  if (const uint16_t missing = missing_options(side);
      missing && machine.retry_failure > 0 && worsen(PppCode::configure_nak)) {
    const Octets wishes = option_list(side.want, missing);
    reply.insert(reply.end(), wishes.begin(), wishes.end());
  }
  if (worst == PppCode::configure_nak && machine.retry_failure <= 0) worst = PppCode::configure_reject;
  if (worst == PppCode::configure_nak) --machine.retry_failure;
  ppp_send_packet(machine, worst, request.id, reply);
  return worst == PppCode::configure_ack;
}

/// A Nak or a Reject lists our options in our order; a Nak may add others after them.
template <class Data>
bool amend_request(Data& data, const PppPacket& reply) {
  auto& work = data.local.work;
  const bool nak = reply.code == PppCode::configure_nak;
  int last_type = 0;
  const auto options = parse_options(reply.data);
  for (const PppOption& option : *options) {
    const bool ours = data.local.uses(option.type);
    if (ours ? option.type < last_type : !nak) return false;
    last_type = ours ? option.type : option_types;

    const auto verdict = nak ? judge_option(data, data.local, option) : PppCode::configure_reject;
    if (!verdict) return false;
    work.negotiate |= option_bit(option.type);
    if (verdict == PppCode::configure_reject) work.negotiate &= ~option_bit(option.type);
  }
  return true;
}

template <class Data>
bool take_reply(Data& data, const PppPacket& reply) {
  const auto before = data.local.work;
  if (reply.code == PppCode::configure_ack) return reply.data == make_request(data);
  if (amend_request(data, reply)) return true;
  data.local.work = before;
  return false;
}

}  // namespace zorv
