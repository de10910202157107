/*
 * Provides packet drivers, each at an interrupt number and joined to a TAP or UDP wire.
 * `wire_packet_drivers` builds them from environment variables and adds each as a device. From
 * then on `prepare` sends the queued frames and chooses what to poll, and `service` reads frames
 * and passes them through `deliver` to the registration whose type matches. `send_pkt` either
 * sends at once or queues for the next `prepare`, depending on `batching`, which `service` clears
 * after a wait for the host.
 */
#include "platform/packet_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/packet_wire.h"
#include "platform/wiring.h"

namespace pc {
namespace {

constexpr size_t ethernet_address_size = 6;
constexpr size_t ethernet_type_offset = 12;
constexpr size_t ethernet_header_size = 14;
constexpr size_t largest_frame = 65535;
constexpr uint16_t driver_type = 1;

/// Frames that wait for the next interrupt, at most, and frames taken in at one interrupt, at most.
constexpr size_t largest_batch = 64;
constexpr int frames_per_interrupt = 32;

// The order matters: `mode_accepts` compares modes with >=, and `set_rcv_mode` checks a caller's
// number against the first and last.
enum class ReceiveMode { off = 1, own, broadcast, listed_multicast, all_multicast, promiscuous };

// The type is a prefix to compare with the frame's type field, or with its start on links other
// than Ethernet. An empty one matches every frame.
struct Registration {
  std::vector<uint8_t> packet_type;
  PacketReceiver receiver;
};

}  // namespace

struct PacketDriver {
  PacketClass link_class{};
  PacketWire wire;
  std::vector<uint8_t> address;
  ReceiveMode mode = ReceiveMode::broadcast;
  std::map<PacketHandle, Registration> registrations;
  PacketStatistics statistics;

  /// Frames come in bursts, and the host answers one that is sent before the write returns. So after
  /// either, the next is read without a poll.
  bool expects_frame = false;
  /// A TAP that was deleted polls as failed for ever, so it is looked at once a tick.
  std::optional<uint64_t> failed_at_tick;

  /// Frames that wait for the next interrupt. The buffers are kept, so that they need no new memory.
  std::vector<std::vector<uint8_t>> batch;
  // How many entries of `batch` hold waiting frames; those beyond are spare buffers.
  size_t batched = 0;
  /// Whether frames wait for the next interrupt and leave together. They do while the host keeps the
  /// program busy; once it has waited for the host, the first frame goes at once and its failure is told.
  bool batching = false;
};

namespace {

// Map nodes do not move when others are added, so the references held by the devices and the
// pointers from `packet_driver_at` stay valid.
std::map<unsigned, PacketDriver> drivers;

bool begins_with(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// An Ethernet frame must have its full header here, as the first byte is read unchecked; `deliver`
// sees to that.
bool mode_accepts(const PacketDriver& driver, std::span<const uint8_t> frame) {
  if (driver.mode == ReceiveMode::off) return false;
  // Links other than Ethernet have no address to filter by, so any mode but `off` takes
  // everything.
  if (driver.link_class != PacketClass::ethernet || begins_with(frame, driver.address)) return true;
  constexpr std::array<uint8_t, ethernet_address_size> everyone{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (begins_with(frame, everyone)) return driver.mode >= ReceiveMode::broadcast;
  // The lowest bit of the first address byte marks a group address. A frame for another single
  // station passes in `promiscuous` mode alone.
  const bool multicast = frame[0] & 1;
  return driver.mode >= (multicast ? ReceiveMode::all_multicast : ReceiveMode::promiscuous);
}

void deliver(PacketDriver& driver, std::span<const uint8_t> frame) {
  const bool ethernet = driver.link_class == PacketClass::ethernet;
  if (frame.size() < (ethernet ? ethernet_header_size : 1)) {
    ++driver.statistics.errors_in;
    return;
  }
  if (!mode_accepts(driver, frame)) return;
  // Counted before a receiver is sought, so a frame that passes the mode but matches no
  // registration still counts as received. One that the mode refuses is not counted at all.
  ++driver.statistics.packets_in;
  driver.statistics.bytes_in += frame.size();

  for (const auto& [handle, registration] : driver.registrations) {
    if (!begins_with(frame.subspan(ethernet ? ethernet_type_offset : 0), registration.packet_type)) continue;
    // Delivery has two steps: the receiver offers room for the whole frame, then is told that it
    // is filled. Without room the frame is lost, not kept for later.
    if (uint8_t* const room = registration.receiver.request(frame.size())) {
      std::memcpy(room, frame.data(), frame.size());
      registration.receiver.complete();
    } else {
      ++driver.statistics.packets_lost;
    }
    // No other registration could match, since `access_type` refuses types of which one begins
    // with the other.
    return;
  }
}

// All must be ready, because only a frame that has already been read shows whose it is. Without
// registrations this is true, so frames are still read and dropped instead of piling up at the
// host.
bool receivers_ready(const PacketDriver& driver) {
  return std::all_of(driver.registrations.begin(), driver.registrations.end(),
                     [](const auto& entry) { return entry.second.receiver.ready(); });
}

/// Counts the frame as the host took it or refused it.
bool sent(PacketDriver& driver, std::span<const std::span<const uint8_t>> pieces) {
  if (!wire_send(driver.wire, pieces)) {
    ++driver.statistics.errors_out;
    return false;
  }
  ++driver.statistics.packets_out;
  for (const auto piece : pieces) driver.statistics.bytes_out += piece.size();
  driver.expects_frame = true;
  return true;
}

// Nobody is told here of a frame that fails; it shows only in `errors_out`.
void send_batch(PacketDriver& driver) {
  const size_t count = std::exchange(driver.batched, 0);
  for (size_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> whole[] = {driver.batch[i]};
    sent(driver, whole);
  }
}

bool prepare(PacketDriver& driver, pollfd& watch) {
  // Comes before the poll, so that no queued frame is held back while the program waits for the
  // host.
  send_batch(driver);
  if (driver.failed_at_tick && *driver.failed_at_tick != ticks()) driver.failed_at_tick.reset();
  const bool listening = !driver.failed_at_tick && receivers_ready(driver);
  // `poll` ignores a negative descriptor, so a frame that no receiver can take yet does not wake
  // the program again and again.
  watch = {.fd = listening ? driver.wire.descriptor : -1, .events = POLLIN};
  return listening && driver.expects_frame;
}

/// Takes what has come, up to a burst's worth, so that what the program makes of it goes out together.
/// A frame that wakes a program that waited is taken alone: the processes answer it before the host is
/// asked for more, as the next interrupt follows at once.
void service(PacketDriver& driver, short revents) {
  const bool woken = waited_for_host();
  if (woken) driver.batching = false;
  if (revents == 0 && !driver.expects_frame) return;
  // One buffer serves all drivers: `deliver` copies each frame out before the next is read. It is
  // static to keep 64 KB off the stack.
  static std::array<uint8_t, largest_frame> frame;
  const int most = woken ? 1 : frames_per_interrupt;
  // Readiness is asked anew for each frame, as the one just delivered may have used up a
  // receiver's room.
  for (int taken = 0; taken < most && receivers_ready(driver); ++taken) {
    const auto length = wire_receive(driver.wire, frame);
    driver.expects_frame = length.has_value();
    if (!length) {
      // The poll reported something, yet the first read got nothing, so the wire counts as failed
      // until the tick changes. An empty read after some frames only means that the burst is over.
      if (revents != 0 && taken == 0) driver.failed_at_tick = ticks();
      return;
    }
    deliver(driver, std::span(frame).first(*length));
  }
}

/// Locally administered, and the same whenever the wiring is.
std::vector<uint8_t> ethernet_address_for(const Variable& wiring) {
  uint64_t hash = 0xCBF29CE484222325;  // FNV-1a
  for (const char c : wiring.name + wiring.value) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001B3;
  // 0x02 has the group bit clear, so the address is that of a single station. The hash's five low
  // bytes follow, lowest first.
  std::vector<uint8_t> address{0x02};
  for (; address.size() < ethernet_address_size; hash >>= 8) address.push_back(static_cast<uint8_t>(hash));
  return address;
}

PacketClass class_named(const Variable& wiring, std::string_view name) {
  if (name == "ethernet") return PacketClass::ethernet;
  if (name == "slip") return PacketClass::slip;
  if (name == "ax25") return PacketClass::ax25;
  if (name == "kiss") return PacketClass::kiss;
  if (name == "slfp") return PacketClass::slfp;
  wiring_error(wiring.name, "the class must be ethernet, slip, ax25, kiss or slfp");
}

PacketDriver load_driver(const Variable& wiring) {
  const auto words = wiring_words(wiring.value);
  // The word count is tested before `words[1]` is read, so an empty value ends in the error
  // message.
  const bool tap = words.size() == 3 && words[1] == "tap";
  const bool udp = words.size() == 4 && words[1] == "udp";
  if (!tap && !udp) wiring_error(wiring.name, "expected CLASS tap NAME, or CLASS udp LOCAL:PORT PEER:PORT");

  PacketDriver driver{.link_class = class_named(wiring, words[0])};
  if (tap && driver.link_class != PacketClass::ethernet)
    wiring_error(wiring.name, "tap is for ethernet only");
  driver.wire = tap ? open_tap_wire(wiring.name, words[2]) : open_udp_wire(wiring.name, words[2], words[3]);

  if (driver.link_class == PacketClass::ethernet) {
    driver.address = ethernet_address_for(wiring);
  } else if (driver.link_class == PacketClass::slfp) {
    // The address is the wire's local IPv4 address, four bytes in network order. SLIP, AX.25 and
    // KISS drivers keep an empty one.
    driver.address.resize(sizeof driver.wire.local.sin_addr);
    std::memcpy(driver.address.data(), &driver.wire.local.sin_addr, driver.address.size());
  }
  return driver;
}

PacketError check(const PacketDriver& driver, PacketHandle handle) {
  return driver.registrations.contains(handle) ? PacketError::none : PacketError::bad_handle;
}

}  // namespace

void wire_packet_drivers() {
  const std::string prefix = "PC_PACKET_";
  for (const Variable& wiring : wiring_variables(prefix)) {
    const auto vector = wiring_number(wiring.name.substr(prefix.size()), 16, 0xFF);
    if (!vector) wiring_error(wiring.name, "the name must end in an interrupt number in hexadecimal");
    if (drivers.contains(*vector)) wiring_error(wiring.name, "that interrupt is wired twice");
    // The driver must be in the map before its device is added, because the lambdas keep a
    // reference to it. Nothing here erases a driver.
    PacketDriver& driver = drivers[*vector] = load_driver(wiring);
    add_device({.prepare = [&driver](Occasion, pollfd& watch) { return prepare(driver, watch); },
                .service = [&driver](Occasion, short revents) { service(driver, revents); }});
  }
}

PacketDriver* packet_driver_at(unsigned vector) {
  const auto found = drivers.find(vector);
  return found == drivers.end() ? nullptr : &found->second;
}

// The information is filled in even if the handle is bad, and `no_packet_handle` asks without
// having registered.
PacketResult<PacketDriverInfo> driver_info(PacketDriver& driver, PacketHandle handle) {
  return {{.link_class = driver.link_class, .type = driver_type, .functionality = extended_functions},
          handle == no_packet_handle ? PacketError::none : check(driver, handle)};
}

PacketResult<PacketHandle> access_type(PacketDriver& driver, PacketClass link_class, uint16_t type,
                                       uint8_t number, std::span<const uint8_t> packet_type,
                                       PacketReceiver receiver) {
  if (link_class != driver.link_class) return {no_packet_handle, PacketError::no_class};
  if (type != driver_type && type != any_driver_type) return {no_packet_handle, PacketError::no_type};
  if (number != 0) return {no_packet_handle, PacketError::no_number};
  for (const auto& [handle, taken] : driver.registrations) {
    // Tested both ways, so that a frame has one owner at most. With 08 00 taken, 08 and 08 00 45
    // are refused and 08 06 is not. An empty type can only be the sole registration.
    if (begins_with(taken.packet_type, packet_type) || begins_with(packet_type, taken.packet_type)) {
      return {no_packet_handle, PacketError::type_in_use};
    }
  }
  // The lowest free number from 1 up, so a released handle is soon given out again.
  PacketHandle handle = 1;
  while (driver.registrations.contains(handle)) ++handle;
  driver.registrations[handle] = {{packet_type.begin(), packet_type.end()}, std::move(receiver)};
  return {handle};
}

PacketError release_type(PacketDriver& driver, PacketHandle handle) {
  if (driver.registrations.erase(handle) == 0) return PacketError::bad_handle;
  // The mode belongs to the driver, not to a handle, so the next program would otherwise inherit
  // it.
  if (driver.registrations.empty()) driver.mode = ReceiveMode::broadcast;
  return PacketError::none;
}

PacketError send_pkt(PacketDriver& driver, std::span<const uint8_t> frame) {
  const std::span<const uint8_t> whole[] = {frame};
  return send_pkt(driver, whole);
}

PacketError send_pkt(PacketDriver& driver, std::span<const std::span<const uint8_t>> pieces) {
  // The first frame goes from where it lies, unless it lies in more pieces than the host takes at once.
  const bool first = !std::exchange(driver.batching, true);
  if (first && pieces.size() <= largest_piece_count) {
    return sent(driver, pieces) ? PacketError::none : PacketError::cannot_send;
  }
  // A full queue is sent to make room, so no frame is dropped for want of it.
  if (driver.batched == largest_batch) send_batch(driver);
  // Grows only when every kept buffer is in use. The `clear` below keeps a reused buffer's
  // capacity.
  if (driver.batched == driver.batch.size()) driver.batch.emplace_back();
  std::vector<uint8_t>& frame = driver.batch[driver.batched++];
  frame.clear();
  for (const auto piece : pieces) frame.insert(frame.end(), piece.begin(), piece.end());
  // A queued frame is reported as sent; if the host later refuses it, only the statistics tell.
  if (!first) return PacketError::none;
  // `send_batch` returns no result, so a failure is seen by comparing the error count before and
  // after.
  const uint32_t errors = driver.statistics.errors_out;
  send_batch(driver);
  return driver.statistics.errors_out == errors ? PacketError::none : PacketError::cannot_send;
}

PacketError driver_control(PacketDriver& driver, bool full_duplex) {
  if (driver.link_class != PacketClass::kiss) return PacketError::bad_command;
  constexpr uint8_t kiss_full_duplex = 5;
  // The command travels as a two-byte frame of its own, and is queued and counted like data.
  const std::array<uint8_t, 2> command{kiss_full_duplex, full_duplex ? uint8_t{1} : uint8_t{0}};
  return send_pkt(driver, command);
}

PacketError get_address(PacketDriver& driver, PacketHandle handle, std::span<uint8_t> address) {
  if (!driver.registrations.contains(handle)) return PacketError::bad_handle;
  // Nothing is written when the room is too small. Room beyond the address is left as it was.
  if (address.size() < driver.address.size()) return PacketError::no_space;
  std::copy(driver.address.begin(), driver.address.end(), address.begin());
  return PacketError::none;
}

PacketError set_rcv_mode(PacketDriver& driver, PacketHandle handle, int mode) {
  if (!driver.registrations.contains(handle)) return PacketError::bad_handle;
  // The enumeration's underlying type is int, so any number can be converted first and have its
  // range checked after.
  const auto wanted = static_cast<ReceiveMode>(mode);
  if (wanted < ReceiveMode::off || wanted > ReceiveMode::promiscuous) return PacketError::bad_mode;
  driver.mode = wanted;
  return PacketError::none;
}

// The mode is returned even with a bad handle, so the caller must look at the error.
PacketResult<int> get_rcv_mode(PacketDriver& driver, PacketHandle handle) {
  return {static_cast<int>(driver.mode), check(driver, handle)};
}

PacketResult<PacketStatistics> get_statistics(PacketDriver& driver, PacketHandle handle) {
  // A copy of the whole driver's totals, not those of one handle.
  return {driver.statistics, check(driver, handle)};
}

}  // namespace pc
