#pragma once

#include "zorv/kernel/socket/lzw_codec.h"
#include "zorv/kernel/socket/record.h"

/// The LZW codec between a socket's character calls and its buffers. None of this waits.
namespace zorv {

struct lzw_stream {
  lzw_stream(int bits, LzwMode mode) : encoder(bits, mode) {}

  LzwEncoder encoder;
  LzwDecoder decoder;
  std::string decoded;  ///< the string of the last code
  size_t decoded_read = 0;
  int64_t plain_bytes_out = 0;
  int64_t plain_bytes_in = 0;
  bool error_logged = false;
};

void lzw_encode_char(sock_record& socket, char c);
void lzw_flush(sock_record& socket);

/// The next character, or -1 when the input so far gives none.
int lzw_decode_char(sock_record& socket);

/// What `lzw trace` shows when the socket is closed; empty when there is nothing to show.
std::string lzw_ratio_report(const sock_record& socket);

}  // namespace zorv
