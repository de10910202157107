#pragma once

#include <string_view>

#include "zorv/kernel/socket/lzw.h"

/// XLZW, the command by which a client and a server agree to compress their connection.
namespace zorv {

struct LzwTerms {
  int bits = 0;
  int mode = 0;

  bool operator==(const LzwTerms&) const = default;
  bool valid() const { return bits >= lzw_fewest_bits && bits <= lzw_most_bits && (mode == 0 || mode == 1); }
};

/// Reads "bits mode". What is missing counts as 0.
LzwTerms parse_lzw_terms(std::string_view text);

/// Sends XLZW with the `lzw` settings, and returns them. May wait.
LzwTerms offer_lzw(int socket);

/// What a client uses once the server has said yes: its offer if the "bits mode" of the answer repeats
/// that, else the least that everyone can do.
LzwTerms agreed_lzw_terms(LzwTerms offered, std::string_view answer);

/// What has been written so far, such as the server's yes, goes out plain; all else is compressed. May wait.
void start_lzw(int socket, LzwTerms terms);

}  // namespace zorv
