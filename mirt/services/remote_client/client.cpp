#include "mirt/services/remote_client/client.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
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
constexpr uint8_t reset = 1;
constexpr uint8_t exit = 2;
constexpr uint8_t kick = 3;
}  // namespace remote_op

/// What the options ask for. `result` is set when an option ends the command there: a key was set,
/// or the host to kick is unknown.
struct RemoteOptions {
  uint16_t port = remote_port;
  std::optional<std::string> key;
  std::optional<uint32_t> kick_address;
  std::optional<int> result;
  size_t rest = 0;  ///< where the arguments after the options begin
};

RemoteOptions read_options(Args argv) {
  Options options{argv};
  RemoteOptions read;
  while (const auto letter = getopt(options, "a:p:k:s:")) {
    switch (*letter) {
      case 'a':
        read.kick_address = lookup_host_address(options.argument);
        if (*read.kick_address == 0) {
          out_printf("Unknown host %s\n", options.argument.c_str());
          read.result = -1;
          return read;
        }
        break;
      case 'p': read.port = static_cast<uint16_t>(string_to_long(options.argument)); break;
      case 'k': read.key = options.argument; break;
      case 's':
        remote_key = options.argument.substr(0, remote_key_length);
        read.result = 0;
        return read;
      default: break;
    }
  }
  read.rest = options.index;
  return read;
}

/// The datagram that the command word asks for; none when the word names no command.
std::optional<std::vector<uint8_t>> remote_datagram(std::string_view word, const RemoteOptions& options) {
  std::vector<uint8_t> datagram;
  const char op = word.empty() ? 0 : word[0];
  if (op == 'r' || op == 'e') {
    datagram.push_back(op == 'r' ? remote_op::reset : remote_op::exit);
    if (options.key) datagram.insert(datagram.end(), options.key->begin(), options.key->end());
  } else if (op == 'k') {
    datagram.push_back(remote_op::kick);
    if (options.kick_address) {
      for (int shift = 24; shift >= 0; shift -= 8)
        datagram.push_back(static_cast<uint8_t>(*options.kick_address >> shift));
    }
  } else {
    return std::nullopt;
  }
  return datagram;
}

/// Sends the datagram to the named host's remote-control port: -1 when the host is unknown. A send
/// that fails is only told.
int send_datagram(const Socket& s, const std::string& host_name, uint16_t port,
                  const std::vector<uint8_t>& datagram) {
  const uint32_t host = lookup_host_address(host_name);
  if (host == 0) {
    out_printf("Unknown host %s\n", host_name.c_str());
    return -1;
  }
  socket_address to;
  to.family = sock_family::internet;
  to.port = port;
  to.address = host;
  if (sock_write_to(s, datagram, 0, &to, address_length) == -1)
    out_printf("sendto failed: %s\n", std::strerror(sock_errno));
  return 0;
}

}  // namespace

int remote_command(Args argv) {
  const RemoteOptions options = read_options(argv);
  if (options.result) return *options.result;
  const Args rest = argv.subspan(options.rest);
  if (rest.size() < 2) {
    out_put_string("Insufficient args\n");
    return -1;
  }
  const Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
  if (!s) {
    out_put_string("Can't create socket\n");
    return 1;
  }
  const auto datagram = remote_datagram(rest[1], options);
  if (!datagram) {
    out_printf("Unknown command %s\n", rest[1].c_str());
    return 1;
  }
  return send_datagram(s, rest[0], options.port, *datagram);
}

}  // namespace mirt
