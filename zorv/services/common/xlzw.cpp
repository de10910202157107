#include "zorv/services/common/xlzw.h"

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

LzwTerms parse_lzw_terms(std::string_view text) {
  const int bits = parse_decimal(next_word(text));
  return {bits, parse_decimal(next_word(text))};
}

LzwTerms offer_lzw(int socket) {
  const LzwTerms terms{lzw_bits, static_cast<int>(lzw_mode)};
  sock_printf(socket, "XLZW %d %d\n", terms.bits, terms.mode);
  return terms;
}

LzwTerms agreed_lzw_terms(LzwTerms offered, std::string_view answer) {
  return parse_lzw_terms(answer) == offered ? offered : LzwTerms{lzw_fewest_bits, 0};
}

void start_lzw(int socket, LzwTerms terms) {
  sock_flush(socket);
  lzw_init(socket, terms.bits, static_cast<LzwMode>(terms.mode));
}

}  // namespace zorv
