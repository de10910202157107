#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

/// The far end of a packet driver's wire: one frame a datagram, on loopback. It sets the variable that
/// loads the driver; `pc::wire_packet_drivers` does the rest.
class UdpWire {
 public:
  UdpWire(const char* variable, const char* frame_class)
      : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    const uint16_t far = bind_any(fd_);
    // The node binds its own end: a port that was free a moment ago.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    node_port_ = bind_any(probe);
    close(probe);
    const std::string wiring = std::string(frame_class) + " udp 127.0.0.1:" + std::to_string(node_port_) +
                               " 127.0.0.1:" + std::to_string(far);
    setenv(variable, wiring.c_str(), 1);
  }
  UdpWire(const UdpWire&) = delete;
  UdpWire& operator=(const UdpWire&) = delete;
  ~UdpWire() { close(fd_); }

  void send(const std::vector<uint8_t>& frame) const {
    const sockaddr_in to = loopback(node_port_);
    EXPECT_EQ(sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(frame.size()));
  }

  /// Every frame that the node has sent by now.
  std::vector<std::vector<uint8_t>> received() const {
    std::vector<std::vector<uint8_t>> frames;
    uint8_t buffer[65536];
    for (ssize_t count; (count = recv(fd_, buffer, sizeof buffer, 0)) >= 0;)
      frames.emplace_back(buffer, buffer + count);
    return frames;
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  static uint16_t bind_any(int fd) {
    sockaddr_in address = loopback(0);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  int fd_;
  uint16_t node_port_ = 0;
};
