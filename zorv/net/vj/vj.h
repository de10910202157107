#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorv/kernel/core/heap.h"
#include "zorv/kernel/core/packet.h"

/// Compression of TCP/IP headers on serial lines (RFC 1144). Each end keeps the last headers of every
/// connection in a numbered slot, and only what has changed is sent. Nothing here waits.
namespace zorv {

/// As SLIP marks them in a frame's first byte.
enum class VjType : uint8_t { ip = 0x40, uncompressed = 0x70, compressed = 0x80 };

/// The first byte of a compressed header says which fields follow.
namespace vj_change {
constexpr uint8_t urgent = 0x01;
constexpr uint8_t window = 0x02;
constexpr uint8_t ack = 0x04;
constexpr uint8_t seq = 0x08;
constexpr uint8_t push = 0x10;
constexpr uint8_t id = 0x20;
constexpr uint8_t slot = 0x40;

/// Two unlikely sets of the low four bits stand for the common cases, in which the numbers have moved on
/// by the length of the segment before.
constexpr uint8_t specials = 0x0f;
constexpr uint8_t echoed_data = seq | window | urgent;
constexpr uint8_t one_way_data = seq | ack | window | urgent;
}  // namespace vj_change

/// Where an uncompressed packet has its slot's number, in place of the protocol.
constexpr size_t vj_slot_offset = 9;

/// An IP and a TCP header, as bytes, since forwarded segments must pass with whatever flags they have.
struct VjHeaders {
  std::array<uint8_t, 120> bytes{};
  size_t tcp = 0;     ///< where the TCP header begins
  size_t length = 0;  ///< 0 in a slot that was never filled
};

struct vj_state {
  struct SendSlot {
    uint8_t number;
    VjHeaders headers;
  };
  std::vector<SendSlot> send_slots;  ///< the most recently used first
  std::vector<VjHeaders> recv_slots;
  uint8_t last_sent_id = 255;
  uint8_t last_recv_id = 255;
  bool toss = false;  ///< a frame was lost, so packets that name no slot cannot be trusted

  uint32_t out_not_tcp = 0;
  uint32_t out_as_is = 0;
  uint32_t out_uncompressed = 0;
  uint32_t out_compressed = 0;
  uint32_t searches = 0;
  uint32_t misses = 0;
  uint32_t in_uncompressed = 0;
  uint32_t in_compressed = 0;
  uint32_t in_errors = 0;
  uint32_t in_tossed = 0;
};

/// Up to 255 slots each way; none for a direction that is not compressed.
Owned<vj_state> vj_create(size_t recv_slots, size_t send_slots);

VjType vj_compress(vj_state& state, Packet& datagram, bool allow_slot_compression);

/// Turn a compressed and an uncompressed packet into the datagram again. False when it must be dropped.
bool vj_uncompress(vj_state& state, Packet& packet);
bool vj_remember(vj_state& state, Packet& packet);

/// The same with the type in the first byte.
void vj_slip_encode(vj_state& state, Packet& datagram);
bool vj_slip_decode(vj_state& state, Packet& frame);

/// Takes a change off the packet: one byte, or a zero and two more.
std::optional<uint16_t> vj_pull_delta(Packet& packet);

std::string vj_receive_statistics(const vj_state& state);
std::string vj_send_statistics(const vj_state& state);

/// For the trace: a compressed header, an uncompressed packet after the label of its slot, a SLIP frame.
std::string vj_dump(Packet& packet);
std::string vj_uncompressed_dump(Packet& packet, std::string (*label)(int slot));
std::string slip_dump(Packet& frame);

}  // namespace zorv
