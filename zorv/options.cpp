#include "zorv/options.h"

#include <algorithm>

#include "zorv/kernel/command/script.h"
#include "zorv/kernel/console/session_screen.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/text/getopt.h"
#include "zorv/kernel/text/text.h"
#include "zorv/kernel/trace/trace.h"

namespace zorv {
namespace {

/// "foreground+background"; anything else leaves the colours as they were.
void set_colour(uint8_t& attribute, std::string_view text, bool bright) {
  if (const size_t plus = text.find('+'); plus != text.npos) {
    attribute = (parse_decimal(text.substr(0, plus)) & 15) | (parse_decimal(text.substr(plus + 1)) & 7) << 4;
  }
  attribute = bright ? attribute | pc::attribute_bright : attribute & ~pc::attribute_bright;
}

void apply(char letter, const std::string& argument, StartOptions& options) {
  ScreenSettings& screen = screen_settings;
  const int number = parse_decimal(argument);
  switch (letter) {
    case 'd': set_root_paths(argument); break;
    case 'f': read_path_config(argument); break;
    case 'r': options.rows = number; break;
    case 'c': options.columns = number; break;
    case 'u': screen.status_lines = std::clamp(number, 0, 3); break;
    case 'm':
      if (number == 2) screen.save_kind = SaveKind::memory;
      if (number == 3) screen.save_kind = SaveKind::file;
      break;
    case 'w': set_colour(screen.servers_colour, argument, true); break;
    case 'x': set_colour(screen.session_colour, argument, true); break;
    case 'y': set_colour(screen.text_colour, argument, false); break;
    case 'z': set_colour(screen.input_colour, argument, true); break;
    case 'g': trace_settings.colours = number; break;
    case 'n': options.trace_session = false; break;
    case 't': options.confirm_lines = true; [[fallthrough]];
    case 'v': echo_scripts = true; break;
    case 'e': options.pause_on_error = true; break;
    case 'l': options.remove_stale_locks = false; break;
    case 'i': options.index_check = IndexCheck::rebuild; break;
    case 'I': options.index_check = IndexCheck::skip; break;
    default: break;  // -b asks for output through the BIOS, but there is only one way to the screen
  }
}

}  // namespace

StartOptions parse_options(std::span<const std::string> command_line) {
  StartOptions options;
  Options parser{command_line};
  while (const auto letter = getopt(parser, "g:d:r:c:f:m:u:w:x:y:z:nbveltiI"))
    apply(*letter, parser.argument, options);
  if (parser.index < command_line.size()) options.script = command_line[parser.index];
  return options;
}

}  // namespace zorv
