#pragma once

#include <cstdint>
#include <string>

/// The bytes of telnet's option negotiation (RFC 854).
namespace zorv::telnet {

constexpr uint16_t port = 23;

constexpr int se = 240;
constexpr int sb = 250;
constexpr int will = 251;
constexpr int wont = 252;
constexpr int do_ = 253;
constexpr int dont = 254;
constexpr int iac = 255;

constexpr int option_binary = 0;
constexpr int option_echo = 1;
constexpr int option_suppress_go_ahead = 3;
constexpr int option_linemode = 34;

/// Within the line-mode option (RFC 1184).
constexpr int linemode_mode = 1;
constexpr int linemode_edit = 1;          ///< the client edits each line before it sends it
constexpr int linemode_trap_signals = 2;  ///< without `linemode_edit`, it sends each key at once

inline std::string command(int verb, int option) {
  return {static_cast<char>(iac), static_cast<char>(verb), static_cast<char>(option)};
}

inline std::string set_linemode(int mode) {
  return command(sb, option_linemode) + static_cast<char>(linemode_mode) + static_cast<char>(mode) +
         static_cast<char>(iac) + static_cast<char>(se);
}

}  // namespace zorv::telnet
