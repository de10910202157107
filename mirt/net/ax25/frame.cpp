/*
 * Translates between the bytes at the front of an AX.25 frame and a decoded header, and edits the
 * address field in between. Decoding peeks at the front, checks the address field, splits the
 * control byte and only then takes the bytes off the packet. Encoding pushes the same layout in
 * front of the data. Paths are edited in place in a fixed array, with `length` marking the part in
 * use.
 */
#include "mirt/net/ax25/frame.h"

#include <algorithm>

namespace mirt {
namespace {

constexpr uint8_t poll_final_bit = 0x10;
constexpr uint8_t sequence_mask = 7;
constexpr size_t nr_shift = 5;
constexpr size_t ns_shift = 1;
constexpr uint8_t s_type_bits = 0x0f;
constexpr uint8_t end_of_field = 0x01;

/// I frames by their low bit, S frames by their low four bits, U frames by all but P/F.
Ax25Type type_of(uint8_t control) {
  // The tests go from the shortest pattern to the longest. 0x11 ends in binary 01 and gives 0x01,
  // RR; 0x3f ends in 11 and loses only its P/F bit, which gives 0x2f, SABM.
  if ((control & 1) == 0) return Ax25Type::i;
  if ((control & 3) == 1) return static_cast<Ax25Type>(control & s_type_bits);
  return static_cast<Ax25Type>(control & ~poll_final_bit);
}

Ax25Role role_of(const ax25_path& path) {
  const bool dest_c = ax25_addr_high_bit(path.dest());
  if (dest_c == ax25_addr_high_bit(path.source())) return Ax25Role::old_version;
  return dest_c ? Ax25Role::command : Ax25Role::response;
}

bool carries_pid(Ax25Type type) { return type == Ax25Type::i || type == Ax25Type::ui; }

}  // namespace

ax25_control ax25_control_decode(uint8_t byte) {
  return {type_of(byte), static_cast<uint8_t>(byte >> nr_shift & sequence_mask),
          static_cast<uint8_t>(byte >> ns_shift & sequence_mask), (byte & poll_final_bit) != 0};
}

// Needs a path of at most nine addresses, as room is not checked. The end bit comes along as it
// was in `call`, so `mark_end` has to follow once the path is complete.
void ax25_path::push(const uint8_t* call) {
  std::copy_n(call, ax25_address_length, bytes.begin() + static_cast<long>(length));
  length += ax25_address_length;
}

void ax25_path::insert(size_t n, const uint8_t* call) {
  const auto at = bytes.begin() + static_cast<long>(n * ax25_address_length);
  const auto end = bytes.begin() + static_cast<long>(length);
  // The tail moves up by one address and overlaps itself, so it is copied from its end; a forward
  // copy would overwrite bytes not yet moved.
  std::copy_backward(at, end, end + ax25_address_length);
  std::copy_n(call, ax25_address_length, at);
  length += ax25_address_length;
}

void ax25_path::erase(size_t n, size_t count) {
  const auto at = bytes.begin() + static_cast<long>(n * ax25_address_length);
  const auto end = bytes.begin() + static_cast<long>(length);
  // Here the tail moves down, so a forward copy is the right direction. Bytes beyond the new
  // length keep their old values.
  std::copy(at + static_cast<long>(count * ax25_address_length), end, at);
  length -= count * ax25_address_length;
}

void ax25_path::mark_end() {
  for (size_t i = 0; i < addresses(); ++i) ax25_addr_set_last(address(i), i + 1 == addresses());
}

std::optional<ax25_header> ax25_header_decode(Packet& frame) {
  // Room for the longest path plus the control byte and the protocol identifier. Peeking leaves
  // the frame whole if it is rejected below.
  std::array<uint8_t, ax25_max_path + 2> front{};
  const size_t have = buf_peek(frame, front);
  // The field ends at the first byte with the end bit: the shifted characters of a call never have it.
  size_t length = 0;
  while (length < have && (front[length] & end_of_field) == 0) ++length;
  // Counts the byte with the end bit too: for two addresses the loop stops at 13 and the length
  // becomes 14. If no end bit was found, the length now exceeds `have` and the frame is rejected.
  ++length;
  if (length > have || length < 2 * ax25_address_length || length > ax25_max_path ||
      length % ax25_address_length != 0 || length >= have)
    return std::nullopt;

  ax25_header header;
  std::copy_n(front.begin(), length, header.path.bytes.begin());
  header.path.length = length;
  const ax25_control control = ax25_control_decode(front[length]);
  header.type = control.type;
  header.nr = control.nr;
  header.ns = control.ns;
  header.poll_final = control.poll_final;
  header.role = role_of(header.path);
  size_t taken = length + 1;
  if (carries_pid(header.type) && taken < have) header.pid = front[taken++];
  buf_discard(frame, taken);
  return header;
}

void ax25_header_encode(const ax25_header& header, Packet& data) {
  const ax25_path& path = header.path;
  MutableBytes out = buf_push_header(data, path.length + 1 + (header.pid ? 1 : 0));
  std::copy_n(path.bytes.begin(), path.length, out.begin());
  if (header.role != Ax25Role::old_version) {
    const bool command = header.role == Ax25Role::command;
    // The C bits are set in the pushed bytes, so the header's own path stays unchanged.
    ax25_addr_set_high_bit(out.data(), command);
    ax25_addr_set_high_bit(out.data() + ax25_address_length, !command);
  }
  out[path.length] = ax25_control_byte(header.type, header.poll_final, header.nr, header.ns);
  if (header.pid) out[path.length + 1] = *header.pid;
}

std::optional<uint8_t> ax25_byte_after_control(const ax25_header& header, const Packet& information) {
  if (header.pid) return header.pid;
  if (carries_pid(header.type)) return std::nullopt;
  std::array<uint8_t, 1> first{};
  if (buf_peek(information, first) != 1) return std::nullopt;
  return first[0];
}

}  // namespace mirt
