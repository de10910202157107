#include "zorv/kernel/command/commands.h"
#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/files/directory.h"
#include "zorv/kernel/files/pager.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"

namespace zorv {
namespace {

int show_help(const char* topic) { return show_file(path_resolve("/", paths.CmdsHelpdir + '/' + topic)); }

}  // namespace

int help_command(Args argv) {
  const auto names = command_names(top_level_commands());
  if (argv[0].starts_with('?')) {
    out_put_string("Main commands:\n");
    print_name_columns(names);
    return 0;
  }
  if (argv.size() < 2) return show_help("help");
  for (const char* name : names) {
    if (std::string_view(name).starts_with(argv[1])) return show_help(name);
  }
  out_printf("%s\n", unknown_command_text);
  return 0;
}

}  // namespace zorv
