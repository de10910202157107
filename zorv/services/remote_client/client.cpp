#include <cerrno>
#include <cstring>

#include "zorv/features.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/getopt.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/host_argument.h"
#include "zorv/services/remote/remote.h"
#include "zorv/services/remote_client/commands.h"

namespace zorv {
namespace {

struct Request {
  uint16_t port = remote_port;
  std::string key;
  std::optional<uint32_t> kick_address;
};

/// Empty for a word that is no command.
std::string encode(const Request& request, std::string_view command_word) {
  const auto command = [](RemoteCommand code) { return std::string(1, static_cast<char>(code)); };
  if (command_word.starts_with('e')) return command(RemoteCommand::exit) + request.key;
  if (command_word.starts_with('r')) return command(RemoteCommand::reset) + request.key;
  if (!command_word.starts_with('k')) return "";
  if (!request.kick_address) return command(RemoteCommand::kick);
  std::array<uint8_t, 4> address;
  put_be32(address.data(), *request.kick_address);
  return command(RemoteCommand::kick).append(text_of(address));
}

int send_request(const Request& request, const std::string& host, const std::string& command_word) {
  const Socket socket = sock_create(Family::internet, SocketKind::datagram);
  if (!socket) {
    out_put_string("socket failed\n");
    return 1;
  }
  const auto address = require_host(host);
  if (!address) return 1;

  const std::string datagram = encode(request, command_word);
  if (datagram.empty()) {
    out_printf("Unknown command %s\n", command_word.c_str());
    return 1;
  }
  if (sock_write_to(socket, bytes_of(datagram), internet_address(*address, request.port)) >= 0) return 0;
  out_printf("sendto failed: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int remote_command(Args argv) {
  Request request;
  Options options{.words = argv, .report_errors = false};
  while (const auto letter = getopt(options, features::remote_server ? "a:p:k:s:" : "a:p:k:")) {
    switch (*letter) {
      case 'a':
        request.kick_address = require_host(options.argument);
        if (!request.kick_address) return -1;
        break;
      case 'p': request.port = static_cast<uint16_t>(parse_decimal(options.argument)); break;
      case 'k': request.key = options.argument; break;
      case 's': remote_key = options.argument; return 0;
      default: out_put_string(options.complaint);
    }
  }
  const Args rest = argv.subspan(options.index);
  if (rest.size() >= 2) return send_request(request, rest[0], rest[1]);
  out_put_string("Insufficient args\n");
  return -1;
}

}  // namespace zorv
