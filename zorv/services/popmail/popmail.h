#pragma once

#include <cstdint>
#include <string>

/// The POP3 client, which fetches other hosts' mail into local areas.
namespace zorv {

constexpr uint16_t pop3_port = 110;

struct PopSettings {
  bool lzw = false;  ///< the client offers compression, and the server accepts it
  bool quiet = false;
  uint16_t trace = 1;
};
inline PopSettings pop_settings;

struct PopAccount {
  std::string host;
  std::string user;
  std::string password;
  std::string mailbox;  ///< the area that receives the mail
};

/// One poll. The server is told to delete nothing that has not been stored. May wait.
void pop3_client_process(const PopAccount& account);

}  // namespace zorv
