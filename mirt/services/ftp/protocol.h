#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/kernel/socket/socket.h"

/// What the FTP client and server share: the representation types, the well-known ports and the
/// host-port text of PORT.
namespace mirt {

namespace ftp_type {
constexpr int ascii = 0;
constexpr int image = 1;
constexpr int logical = 2;  ///< logical bytes, of which only size 8 is carried
}  // namespace ftp_type

constexpr uint16_t ftp_control_port = 21;
constexpr uint16_t ftp_data_port = 20;

/// "h1,h2,h3,h4,p1,p2": the address and port, most significant byte first.
std::string ftp_host_port(uint32_t address, uint16_t port);

/// The address and port of a PORT argument: six decimal numbers joined by commas, of which the first
/// four are the address and the last two the port. Nothing when a comma is missing.
std::optional<socket_address> ftp_parse_host_port(std::string_view text);

}  // namespace mirt
