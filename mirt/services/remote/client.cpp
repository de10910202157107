/*
 * Builds one control datagram and sends it over UDP to another node: a command byte, then the key
 * from `-k` for reset and exit, or the address from `-a` for a kick. The options are read first,
 * then the host and the command word. No answer is awaited, so a result of 0 does not mean that
 * the node obeyed. `-s` sends nothing; it sets `remote_key`, which this node's own server compares
 * with incoming keys.
 */
#include "mirt/services/remote/client.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/getopt.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"

namespace mirt {

std::string remote_key;

namespace {

constexpr uint16_t remote_port = 1234;

/// The size of an address as the socket calls count it.
constexpr int address_length = 16;

namespace remote_op {
// These values must match those in the server, which reads them from the first byte.
constexpr uint8_t reset = 1;
constexpr uint8_t exit = 2;
constexpr uint8_t kick = 3;
}  // namespace remote_op

}  // namespace

int remote_command(Args argv) {
  Options options{argv};
  uint16_t port = remote_port;
  std::optional<std::string> key;
  std::optional<uint32_t> kick_address;
  while (const auto letter = getopt(options, "a:p:k:s:")) {
    switch (*letter) {
      case 'a':
        kick_address = lookup_host_address(options.argument);
        if (*kick_address == 0) {
          out_printf("Unknown host %s\n", options.argument.c_str());
          return -1;
        }
        break;
      case 'p': port = static_cast<uint16_t>(string_to_long(options.argument)); break;
      case 'k': key = options.argument; break;
      case 's': remote_key = options.argument.substr(0, remote_key_length); return 0;
      default: break;
    }
  }
  const Args rest = argv.subspan(options.index);
  if (rest.size() < 2) {
    out_put_string("Insufficient args\n");
    return -1;
  }
  const Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
  if (!s) {
    out_put_string("Can't create socket\n");
    return 1;
  }

  std::vector<uint8_t> datagram;
  // Only the first letter counts, so "r" does the same as "reset"; an empty word becomes 0 and is
  // reported as unknown.
  const char op = rest[1].empty() ? 0 : rest[1][0];
  if (op == 'r' || op == 'e') {
    datagram.push_back(op == 'r' ? remote_op::reset : remote_op::exit);
    if (key) datagram.insert(datagram.end(), key->begin(), key->end());
  } else if (op == 'k') {
    datagram.push_back(remote_op::kick);
    if (kick_address) {
      for (int shift = 24; shift >= 0; shift -= 8)
        datagram.push_back(static_cast<uint8_t>(*kick_address >> shift));
    }
  } else {
    out_printf("Unknown command %s\n", rest[1].c_str());
    return 1;
  }

  const uint32_t host = lookup_host_address(rest[0]);
  if (host == 0) {
    out_printf("Unknown host %s\n", rest[0].c_str());
    return -1;
  }
  socket_address to;
  to.family = sock_family::internet;
  to.port = port;
  to.address = host;
  if (sock_write_to(s, datagram, 0, &to, address_length) == -1)
    out_printf("sendto failed: %s\n", std::strerror(errno));
  return 0;
}

}  // namespace mirt
