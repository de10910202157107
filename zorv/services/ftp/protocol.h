#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drive.h"
#include "zorv/kernel/socket/socket.h"

/// What FTP's server and client must agree on (RFC 959, and our own RSME and RPUT).
namespace zorv {

constexpr uint16_t ftp_port = 21;
constexpr uint16_t ftp_data_port = 20;

enum class FtpType { ascii, image, logical };

/// The type that a word's first letter stands for.
std::optional<FtpType> parse_ftp_type(std::string_view word);

/// "h1,h2,h3,h4,p1,p2", as in PORT and the answer to PASV.
std::string format_host_port(uint32_t address, uint16_t port);
std::optional<socket_address> parse_host_port(std::string_view text);

/// Where a transfer is to go on: the receiver has so many bytes, with that sum.
struct ResumePoint {
  int64_t offset = 0;
  std::optional<uint32_t> checksum;
};

/// The receiver's half: tells the peer how much of the file is here. May wait.
void send_resume_point(int control, pc::File& file);

/// The sender's half. May wait.
std::optional<ResumePoint> read_resume_point(int control);

}  // namespace zorv
