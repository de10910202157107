/*
 * Prints the clock, the uptime and, depending on the release, the memory figures, then the load
 * line and a table of open files laid out as DOS would show it. The times come from one reading of
 * the clock, so the elapsed time agrees with the system time printed above it.
 */
#include <string>
#include <vector>

#include "mirt/kernel/command/commands.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "platform/clock.h"
#include "platform/drive.h"

namespace mirt {

// The elapsed time is counted from this value, so it must be set before the status means anything.
std::time_t node_start_time = 0;
uint32_t startup_core_left = 0;

namespace {

/// The name and extension of a DOS directory entry: upper case, each padded to its width.
std::string dos_name_field(const std::string& path) {
  // Without a separator the search gives npos, and adding 1 wraps it to 0, so the whole path is
  // the base name.
  const std::string base = path.substr(path.find_last_of("/\\") + 1);
  const size_t dot = base.rfind('.');
  const std::string name = to_upper(base.substr(0, dot));
  const std::string extension = dot == base.npos ? "" : to_upper(base.substr(dot + 1));
  // Both parts are padded and cut: "/tmp/log" becomes "LOG", five blanks, a dot and three blanks,
  // and "settings1.json" becomes "SETTINGS.JSO". The columns after it rely on this fixed width of
  // 12.
  return strprintf("%-8.8s.%-3.3s", name.c_str(), extension.c_str());
}

void dos_file_table_show() {
  // Copied first: printing may wait, and files may be opened and closed meanwhile.
  const std::vector<pc::OpenFile> files = pc::open_files();
  std::string text;
  for (const pc::OpenFile& file : files) {
    // The heading is added with the first file, so with no open files the text stays empty.
    if (text.empty()) {
      text = release::mirt4 ? "open files     length   offset hnd acc  PSP device type/owner\n"
                            : "open files     length   offset hnd acc  PSP device       type/owner\n";
    }
    const char* access = file.reads && file.writes ? "rw" : file.writes ? "w " : file.reads ? "r " : "  ";
    // Only the name, size, position and access come from the file; handle, PSP and drive are
    // constants that fill the columns.
    text += strprintf("%s %8ld %8ld  %2d %s  %04X drive %c:    [%s]\n", dos_name_field(file.path).c_str(),
                      static_cast<long>(file.size), static_cast<long>(file.position), 1, access, 0u, 'C',
                      release::program_name);
  }
  out_put_string(text);
}

}  // namespace

int status_command(Args argv) {
  const std::time_t now = pc::now();
  const int32_t elapsed = static_cast<int32_t>(now - node_start_time);
  if constexpr (release::mirt4) {
    out_printf("System time:  %s", format_ctime(now).c_str());
    out_printf("Start time:   %s", format_ctime(node_start_time).c_str());
    out_printf("Elapsed time: %s\n\n", format_duration(elapsed).c_str());
  } else {
    out_printf("System time     : %s", format_ctime(now).c_str());
    out_printf("Start time      : %s", format_ctime(node_start_time).c_str());
    out_printf("Elapsed time    : %s\n", format_duration(elapsed).c_str());
    out_printf("Startup coreleft: %lu\n", static_cast<unsigned long>(startup_core_left));
    out_printf("Coreleft now    : %lu\n", static_cast<unsigned long>(heap_core_left()));
    out_printf("DOS Vers.       : %d.%d\n\n", 5, 0);
  }
  // Eight or more words after the command leave out the load line and the file table.
  if (argv.size() >= 9) return 0;
  out_printf(release::mirt4 ? "Load info:    CodeSeg=%04x, DataSeg=%04x\n\n"
                            : "Load info   : CodeSeg=%04x, DataSeg=%04x\n\n",
             0u, 0u);
  dos_file_table_show();
  return 0;
}

}  // namespace mirt
