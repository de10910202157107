#include "mirt/script.h"

#include <map>
#include <string>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/socket/socket.h"

namespace mirt {
namespace {

/// Bytes of a line with its line end; a longer line is not run.
constexpr size_t line_size = 512;

/// A script that sources itself would otherwise nest until the stack ran out.
constexpr int deepest_nesting = 16;

/// How deep each process is in scripts now. Several processes can be running scripts at once.
std::map<const process_record*, int> nesting;

struct Nesting {
  const process_record* self = current_process;
  Nesting() { ++nesting[self]; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  ~Nesting() {
    if (--nesting[self] == 0) nesting.erase(self);
  }
};

/// Skips what is left of a line that was too long to run.
void skip_rest_of_line(pc::File& file) {
  while (const auto piece = file.read_line(line_size)) {
    if (piece->ends_with('\n')) return;
  }
}

}  // namespace

int source_file(std::string_view path) {
  if (nesting.contains(current_process) && nesting[current_process] >= deepest_nesting) return 1;
  const Nesting level;
  pc::File file = open_file_logged(path, "rt", 0, true);
  if (!file) return -1;
  int number = 0;
  while (const auto line = file.read_line(line_size)) {
    ++number;
    const bool whole = line->ends_with('\n') || line->size() < line_size;
    if (!whole) skip_rest_of_line(file);
    if (!whole || command_parse(main_commands, *line, static_cast<session_entry*>(nullptr)) != 0) {
      out_printf("ERROR - line %d:\n%s\n", number, line->c_str());
    }
  }
  return 0;
}

int source_command(Args argv) { return source_file(argv[1]); }

}  // namespace mirt
