#include "zorv/net/vj/vj.h"

#include <algorithm>

#include "zorv/kernel/core/process.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/ip_header.h"

namespace zorv {
namespace {

/// Offsets of the fields in their headers.
namespace ip_at {
constexpr size_t length = 2, id = 4, fragment = 6, protocol = 9, checksum = 10, addresses = 12, options = 20;
}
namespace tcp_at {
constexpr size_t seq = 4, ack = 8, length = 12, flags = 13, window = 14, checksum = 16, urgent = 18,
                 options = 20;
}

constexpr uint16_t fragment_bits = 0x3fff;
constexpr uint8_t fin_syn_rst = 0x07, psh = 0x08, ack_flag = 0x10, urg = 0x20;

/// Nothing unless both are there whole.
std::optional<VjHeaders> peek_headers(const Packet& packet) {
  VjHeaders headers;
  const size_t available = buf_peek(packet, headers.bytes);
  headers.tcp = (headers.bytes[0] & 0x0f) * 4;
  const size_t tcp_length = (headers.bytes[headers.tcp + tcp_at::length] >> 4) * 4;
  headers.length = headers.tcp + tcp_length;
  if (headers.tcp < ip_at::options || tcp_length < tcp_at::options || headers.length > available)
    return std::nullopt;
  return headers;
}

void push_bytes(Packet& packet, Bytes bytes) {
  std::copy(bytes.begin(), bytes.end(), buf_push_header(packet, bytes.size()).begin());
}

void push_with_fresh_checksum(VjHeaders& headers, Packet& payload) {
  put_be16(&headers.bytes[ip_at::checksum], 0);
  put_be16(&headers.bytes[ip_at::checksum], ~ones_complement_sum(Bytes(headers.bytes).first(headers.tcp)));
  push_bytes(payload, Bytes(headers.bytes).first(headers.length));
}

uint16_t payload_length(const VjHeaders& headers) {
  return get_be16(&headers.bytes[ip_at::length]) - headers.length;
}

bool same_bytes(const uint8_t* a, const uint8_t* b, size_t from, size_t to) {
  return std::equal(a + from, a + to, b + from);
}

bool same_connection(const VjHeaders& a, const VjHeaders& b) {
  return b.length != 0 && same_bytes(a.bytes.data(), b.bytes.data(), ip_at::addresses, ip_at::options) &&
         same_bytes(&a.bytes[a.tcp], &b.bytes[b.tcp], 0, tcp_at::seq);
}

/// Whether they agree in everything that a compressed header cannot carry.
bool same_constants(const VjHeaders& now, const VjHeaders& before) {
  const uint8_t *ip = now.bytes.data(), *old_ip = before.bytes.data();
  const uint8_t *tcp = ip + now.tcp, *old_tcp = old_ip + now.tcp;
  return now.length == before.length && same_bytes(ip, old_ip, 0, ip_at::length) &&
         same_bytes(ip, old_ip, ip_at::fragment, ip_at::checksum) &&
         same_bytes(ip, old_ip, ip_at::options, now.tcp) && tcp[tcp_at::length] == old_tcp[tcp_at::length] &&
         ((tcp[tcp_at::flags] ^ old_tcp[tcp_at::flags]) & ~(psh | urg)) == 0 &&
         same_bytes(tcp, old_tcp, tcp_at::options, now.length - now.tcp);
}

struct Changes {
  uint8_t mask = 0;
  std::vector<uint8_t> deltas;

  void add(uint8_t bit, uint16_t delta) {
    mask |= bit;
    if (delta == 0 || delta > 0xff) deltas.insert(deltas.end(), {0, static_cast<uint8_t>(delta >> 8)});
    deltas.push_back(static_cast<uint8_t>(delta));
  }
};

/// Nothing when the headers have to be sent whole.
std::optional<Changes> changes_between(const VjHeaders& before, const VjHeaders& now) {
  if (!same_connection(now, before) || !same_constants(now, before)) return std::nullopt;
  const uint8_t *tcp = &now.bytes[now.tcp], *old = &before.bytes[before.tcp];
  const uint16_t window = get_be16(tcp + tcp_at::window) - get_be16(old + tcp_at::window);
  const uint32_t ack = get_be32(tcp + tcp_at::ack) - get_be32(old + tcp_at::ack);
  const uint32_t seq = get_be32(tcp + tcp_at::seq) - get_be32(old + tcp_at::seq);
  const bool urgent = tcp[tcp_at::flags] & urg;
  if (ack > 0xffff || seq > 0xffff || (!urgent && !same_bytes(tcp, old, tcp_at::urgent, tcp_at::options)))
    return std::nullopt;

  Changes changes;
  if (urgent) changes.add(vj_change::urgent, get_be16(tcp + tcp_at::urgent));
  if (window) changes.add(vj_change::window, window);
  if (ack) changes.add(vj_change::ack, ack);
  if (seq) changes.add(vj_change::seq, seq);
  if (changes.mask == vj_change::echoed_data || changes.mask == vj_change::one_way_data) return std::nullopt;
  // Unless it is data after a bare acknowledgement, it is a repeat, and the peer may have lost its place.
  if (changes.mask == 0 && (payload_length(before) != 0 || payload_length(now) == 0)) return std::nullopt;

  if (seq == payload_length(before) && !(old[tcp_at::flags] & urg)) {
    if (changes.mask == vj_change::seq) changes = {vj_change::one_way_data};
    if (changes.mask == (vj_change::seq | vj_change::ack) && ack == seq) changes = {vj_change::echoed_data};
  }
  const uint16_t id = get_be16(&now.bytes[ip_at::id]) - get_be16(&before.bytes[ip_at::id]);
  if (id != 1) changes.add(vj_change::id, id);
  if (tcp[tcp_at::flags] & psh) changes.mask |= vj_change::push;
  return changes;
}

/// The connection's slot, or else the one that has gone unused the longest.
vj_state::SendSlot& use_send_slot(vj_state& state, const VjHeaders& headers) {
  auto& slots = state.send_slots;
  auto found = std::find_if(slots.begin(), slots.end(),
                            [&](const auto& slot) { return same_connection(headers, slot.headers); });
  state.searches += found - slots.begin();
  if (found == slots.end()) {
    ++state.misses;
    --found;
  }
  std::rotate(slots.begin(), found, found + 1);
  return slots.front();
}

/// False when the packet is cut short.
bool apply_changes(VjHeaders& headers, uint8_t mask, Packet& packet) {
  bool whole = true;
  const auto take = [&](uint8_t bit, uint16_t otherwise) {
    const auto delta = mask & bit ? vj_pull_delta(packet) : otherwise;
    whole &= delta.has_value();
    return delta.value_or(0);
  };
  const auto add16 = [](uint8_t* field, uint16_t delta) { put_be16(field, get_be16(field) + delta); };
  const auto add32 = [](uint8_t* field, uint16_t delta) { put_be32(field, get_be32(field) + delta); };

  uint8_t* tcp = &headers.bytes[headers.tcp];
  if (buf_pull_bytes(packet, {tcp + tcp_at::checksum, 2}) != 2) return false;
  tcp[tcp_at::flags] = (tcp[tcp_at::flags] & ~(psh | urg)) | (mask & vj_change::push ? psh : 0);
  const uint8_t kind = mask & vj_change::specials;
  if (kind == vj_change::echoed_data || kind == vj_change::one_way_data) {
    add32(tcp + tcp_at::seq, payload_length(headers));
    if (kind == vj_change::echoed_data) add32(tcp + tcp_at::ack, payload_length(headers));
  } else {
    if (mask & vj_change::urgent) tcp[tcp_at::flags] |= urg;
    put_be16(tcp + tcp_at::urgent, take(vj_change::urgent, get_be16(tcp + tcp_at::urgent)));
    add16(tcp + tcp_at::window, take(vj_change::window, 0));
    add32(tcp + tcp_at::ack, take(vj_change::ack, 0));
    add32(tcp + tcp_at::seq, take(vj_change::seq, 0));
  }
  add16(&headers.bytes[ip_at::id], take(vj_change::id, 1));
  return whole;
}

bool receive_error(vj_state& state) {
  ++state.in_errors;
  state.toss = true;
  return false;
}

}  // namespace

Owned<vj_state> vj_create(size_t recv_slots, size_t send_slots) {
  const NoWait borrowing;
  auto state = heap_new_wait<vj_state>();
  state->recv_slots.resize(recv_slots);
  // Backwards, since the last one is the first to be taken.
  while (send_slots > 0) state->send_slots.push_back({static_cast<uint8_t>(--send_slots)});
  return state;
}

VjType vj_compress(vj_state& state, Packet& datagram, bool allow_slot_compression) {
  uint8_t protocol = 0;
  buf_peek(datagram, {&protocol, 1}, ip_at::protocol);
  if (protocol != ip_protocol::tcp) {
    ++state.out_not_tcp;
    return VjType::ip;
  }
  auto headers = peek_headers(datagram);
  if (!headers || state.send_slots.empty() || (get_be16(&headers->bytes[ip_at::fragment]) & fragment_bits) ||
      (headers->bytes[headers->tcp + tcp_at::flags] & (fin_syn_rst | ack_flag)) != ack_flag) {
    ++state.out_as_is;
    return VjType::ip;
  }

  vj_state::SendSlot& slot = use_send_slot(state, *headers);
  const auto changes = changes_between(std::exchange(slot.headers, *headers), *headers);
  const bool name_slot =
      std::exchange(state.last_sent_id, slot.number) != slot.number || !allow_slot_compression;
  buf_discard(datagram, headers->length);
  if (!changes) {
    ++state.out_uncompressed;
    headers->bytes[vj_slot_offset] = slot.number;
    push_bytes(datagram, Bytes(headers->bytes).first(headers->length));
    return VjType::uncompressed;
  }
  ++state.out_compressed;
  push_bytes(datagram, changes->deltas);
  push_bytes(datagram, Bytes(headers->bytes).subspan(headers->tcp + tcp_at::checksum, 2));
  if (name_slot) buf_push_header(datagram, 1)[0] = slot.number;
  buf_push_header(datagram, 1)[0] = changes->mask | (name_slot ? vj_change::slot : 0);
  return VjType::compressed;
}

bool vj_uncompress(vj_state& state, Packet& packet) {
  ++state.in_compressed;
  if (packet.length() < 3) return receive_error(state);
  const auto mask = static_cast<uint8_t>(buf_pull_byte(packet));
  if (!(mask & vj_change::slot) && state.toss) {
    ++state.in_tossed;
    return false;
  }
  const size_t number = mask & vj_change::slot ? buf_pull_byte(packet) : state.last_recv_id;
  if (number >= state.recv_slots.size() || state.recv_slots[number].length == 0) return receive_error(state);
  state.last_recv_id = static_cast<uint8_t>(number);
  state.toss = false;

  VjHeaders& headers = state.recv_slots[number];
  if (!apply_changes(headers, mask, packet) || headers.length + packet.length() > ip_max_length)
    return receive_error(state);
  put_be16(&headers.bytes[ip_at::length], static_cast<uint16_t>(headers.length + packet.length()));
  push_with_fresh_checksum(headers, packet);
  return true;
}

bool vj_remember(vj_state& state, Packet& packet) {
  auto headers = peek_headers(packet);
  if (!headers || headers->bytes[vj_slot_offset] >= state.recv_slots.size()) return receive_error(state);
  ++state.in_uncompressed;
  state.last_recv_id = std::exchange(headers->bytes[vj_slot_offset], ip_protocol::tcp);
  state.toss = false;
  buf_discard(packet, headers->length);
  push_with_fresh_checksum(state.recv_slots[state.last_recv_id] = *headers, packet);
  return true;
}

void vj_slip_encode(vj_state& state, Packet& datagram) {
  const VjType type = vj_compress(state, datagram, true);
  if (type == VjType::ip) return;
  const int first = buf_pull_byte(datagram);
  buf_push_header(datagram, 1)[0] = static_cast<uint8_t>(first | static_cast<int>(type));
}

bool vj_slip_decode(vj_state& state, Packet& frame) {
  uint8_t first = 0;
  buf_peek(frame, {&first, 1});
  if (first >= static_cast<uint8_t>(VjType::compressed)) return vj_uncompress(state, frame);
  if (first < static_cast<uint8_t>(VjType::uncompressed)) return true;
  buf_discard(frame, 1);
  buf_push_header(frame, 1)[0] = first & 0x4f;
  return vj_remember(state, frame);
}

std::optional<uint16_t> vj_pull_delta(Packet& packet) {
  int delta = buf_pull_byte(packet);
  if (delta == 0) delta = buf_pull_be16(packet);
  if (delta == -1) return std::nullopt;
  return static_cast<uint16_t>(delta);
}

std::string vj_receive_statistics(const vj_state& state) {
  return strprintf("\t%10u Cmp, %10u Uncmp, %10u Bad,  %10u Tossed\n", state.in_compressed,
                   state.in_uncompressed, state.in_errors, state.in_tossed);
}

std::string vj_send_statistics(const vj_state& state) {
  return strprintf("\t%10u Cmp, %10u Uncmp, %10u AsIs, %10u NotTCP\n", state.out_compressed,
                   state.out_uncompressed, state.out_as_is, state.out_not_tcp) +
         strprintf("\t%10u Searches, %10u Misses\n", state.searches, state.misses);
}

}  // namespace zorv
