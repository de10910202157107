/*
 * Opens the host's end of a wire and moves whole frames over it. Both open functions take their
 * settings as text and end the program through `wiring_error` when these cannot be used, so a wire
 * that is returned has been set up. Afterwards the presence of `peer` tells UDP from TAP, and
 * sending and receiving pick their system calls by it. The descriptors are non-blocking, so
 * neither direction waits for the host.
 */
#include "platform/packet_wire.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/wiring.h"

namespace pc {
namespace {

/// Enough for a whole TCP window to wait while the program is busy.
constexpr int udp_receive_buffer = 1 << 20;

[[noreturn]] void host_error(const std::string& variable, const std::string& what) {
  // Copied first, because building the message may itself change errno.
  const int error = errno;
  wiring_error(variable, what + ": " + std::strerror(error));
}

sockaddr_in parse_endpoint(const std::string& variable, const std::string& text) {
  const size_t colon = text.rfind(':');
  const auto port =
      colon == std::string::npos ? std::nullopt : wiring_number(text.substr(colon + 1), 10, 65535);
  // A missing colon, a port that `wiring_number` does not accept and port 0 all end here.
  if (port.value_or(0) == 0) wiring_error(variable, text + " is not ADDRESS:PORT");

  addrinfo wanted{};
  wanted.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(text.substr(0, colon).c_str(), nullptr, &wanted, &found)) {
    wiring_error(variable, text + ": " + gai_strerror(error));
  }
  sockaddr_in endpoint{};
  // The hints ask for AF_INET, so the first result is a `sockaddr_in`. No service was looked up,
  // so the port is filled in below, in network order.
  std::memcpy(&endpoint, found->ai_addr, sizeof endpoint);
  freeaddrinfo(found);
  endpoint.sin_port = htons(static_cast<uint16_t>(*port));
  return endpoint;
}

}  // namespace

PacketWire open_tap_wire(const std::string& variable, const std::string& name) {
  // IFNAMSIZ counts the terminating null. The copy below writes none and relies on the zeroed
  // request for it.
  if (name.size() >= IFNAMSIZ) wiring_error(variable, name + " is too long for the name of a TAP device");
  const PacketWire wire{.descriptor = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC)};
  if (wire.descriptor < 0) host_error(variable, "/dev/net/tun");

  ifreq request{};
  // Without IFF_NO_PI the host would put a packet information header before each frame.
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  name.copy(request.ifr_name, name.size());
  if (ioctl(wire.descriptor, TUNSETIFF, &request) < 0) host_error(variable, name);
  return wire;
}

// The socket is not connected: that would report a missing peer by failing a later frame, and would need
// a route to the peer at start.
PacketWire open_udp_wire(const std::string& variable, const std::string& local, const std::string& peer) {
  const PacketWire wire{.descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0),
                        .local = parse_endpoint(variable, local),
                        .peer = parse_endpoint(variable, peer)};
  if (bind(wire.descriptor, reinterpret_cast<const sockaddr*>(&wire.local), sizeof wire.local) < 0) {
    host_error(variable, local);
  }
  // The host may grant less, and the wire works with that too, so the result does not matter.
  setsockopt(wire.descriptor, SOL_SOCKET, SO_RCVBUF, &udp_receive_buffer, sizeof udp_receive_buffer);
  return wire;
}

bool wire_send(const PacketWire& wire, std::span<const std::span<const uint8_t>> pieces) {
  std::array<iovec, largest_piece_count> vector;
  if (pieces.size() > vector.size()) return false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The host only reads through the vector.
    vector[i] = {.iov_base = const_cast<uint8_t*>(pieces[i].data()), .iov_len = pieces[i].size()};
  }
  // One call is one frame, so the pieces must not be written one after another.
  if (!wire.peer) return writev(wire.descriptor, vector.data(), static_cast<int>(pieces.size())) >= 0;
  msghdr message{.msg_name = const_cast<sockaddr_in*>(&*wire.peer),
                 .msg_namelen = sizeof *wire.peer,
                 .msg_iov = vector.data(),
                 .msg_iovlen = pieces.size()};
  return sendmsg(wire.descriptor, &message, 0) >= 0;
}

std::optional<size_t> wire_receive(const PacketWire& wire, std::span<uint8_t> buffer) {
  sockaddr_in sender{};
  socklen_t size = sizeof sender;
  const ssize_t length = wire.peer ? recvfrom(wire.descriptor, buffer.data(), buffer.size(), 0,
                                              reinterpret_cast<sockaddr*>(&sender), &size)
                                   : read(wire.descriptor, buffer.data(), buffer.size());
  if (length < 0) return std::nullopt;
  // Both sides are in network order and compare without conversion. A stranger's datagram has been
  // taken off the queue by now, so the 0 lets the caller read on, where an empty optional would
  // say that nothing waits.
  const bool stranger = wire.peer && (sender.sin_addr.s_addr != wire.peer->sin_addr.s_addr ||
                                      sender.sin_port != wire.peer->sin_port);
  return stranger ? 0 : static_cast<size_t>(length);
}

}  // namespace pc
