#pragma once

/// The bytes of telnet's option negotiation (RFC 854).
namespace zorv::telnet {

constexpr int will = 251;
constexpr int wont = 252;
constexpr int do_ = 253;
constexpr int dont = 254;
constexpr int iac = 255;

constexpr int option_binary = 0;
constexpr int option_echo = 1;
constexpr int option_suppress_go_ahead = 3;

}  // namespace zorv::telnet
