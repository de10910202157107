#include "mirt/kernel/lzw/command.h"

#include <cctype>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/lzw/lzw.h"
#include "mirt/kernel/socket/socket.h"

namespace mirt {
namespace {

int first_letter(const std::string& word) {
  return word.empty() ? 0 : std::tolower(static_cast<unsigned char>(word[0]));
}

int lzw_mode_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("LZW mode: %s\n", lzw_mode_setting == lzw_mode::fast ? "fast" : "compact");
    return 0;
  }
  switch (first_letter(argv[1])) {
    case 'c': lzw_mode_setting = lzw_mode::compact; return 0;
    case 'f': lzw_mode_setting = lzw_mode::fast; return 0;
    default: out_put_string("Usage: lzw mode <fast|compact>\n"); return 1;
  }
}

}  // namespace

int lzw_command(Args argv) {
  if (argv.size() < 2) return 1;
  const Args rest = argv.subspan(1);
  switch (first_letter(argv[1])) {
    case 'b': return param_set_ranged(lzw_bits_setting, "LZW bits", rest, lzw_fewest_bits, lzw_most_bits);
    case 'm': return lzw_mode_command(rest);
    default: return 1;
  }
}

}  // namespace mirt
