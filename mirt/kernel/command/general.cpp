#include "mirt/kernel/command/general.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/command/settings.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/files/directory.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "platform/clock.h"
#include "platform/drive.h"

namespace mirt {

std::optional<std::string> host_name;
uint8_t escape_char = 27;
uint16_t wrap_column = 70;
std::time_t node_start_time = 0;
uint32_t startup_core_left = 0;

int hostname_command(Args argv) {
  if (argv.size() < 2) {
    if (host_name) out_printf("%s\n", host_name->c_str());
    return 0;
  }
  host_name = argv[1];
  return 0;
}

int escape_command(Args argv) {
  if (argv.size() >= 2) {
    escape_char = static_cast<uint8_t>(argv[1].empty() ? 0 : argv[1][0]);
    return 0;
  }
  if (escape_char < 32 || escape_char == 127) {
    out_printf("Escape char: CTRL-%c\n", escape_char + 64);
  } else {
    out_printf("Escape char: %c\n", escape_char);
  }
  return 0;
}

int wrap_command(Args argv) { return param_set_ranged(wrap_column, "Wrap", argv, 0, 132); }

int tail_command(Args argv) {
  constexpr size_t block_size = 2000;
  constexpr int lines_shown = 18;
  const std::string& name = argv[1];
  pc::File file = pc::open(drive_path(name), "rb");
  const auto fail = [&] {
    out_printf("Can't read %s: %s\n", name.c_str(), std::strerror(errno));
    return -1;
  };
  if (!file) return fail();
  const int64_t size = file.size();
  if (size < 0) return fail();
  const int64_t start = std::max<int64_t>(0, size - static_cast<int64_t>(block_size));
  std::vector<uint8_t> block(static_cast<size_t>(size - start));
  if (!file.seek(start) || file.read(block) != block.size()) return fail();

  size_t from = 0;
  int line_feeds = 0;
  for (size_t i = block.size(); i-- > 0;) {
    if (block[i] == '\n' && ++line_feeds == lines_shown) {
      from = i;
      break;
    }
  }
  const std::string text(block.begin() + static_cast<std::ptrdiff_t>(from), block.end());
  out_put_string(text + "\n");
  return 0;
}

int param_command(Args argv) {
  iface* const interface = find_iface_by_name(argv[1]);
  if (!interface) {
    out_printf("Interface %s unknown\n", argv[1].c_str());
    return 1;
  }
  if (!interface->parameter) {
    out_put_string("Not supported\n");
    return 1;
  }
  return interface->parameter(*interface, argv.subspan(2));
}

namespace {

/// The name and extension of a DOS directory entry: upper case, each padded to its width.
std::string dos_name_field(const std::string& path) {
  const std::string base = path.substr(path.find_last_of("/\\") + 1);
  const size_t dot = base.rfind('.');
  const std::string name = to_upper(base.substr(0, dot));
  const std::string extension = dot == base.npos ? "" : to_upper(base.substr(dot + 1));
  return strprintf("%-8.8s.%-3.3s", name.c_str(), extension.c_str());
}

void dos_file_table_show() {
  // Copied first: printing may wait, and files may be opened and closed meanwhile.
  const std::vector<pc::OpenFile> files = pc::open_files();
  std::string text;
  for (const pc::OpenFile& file : files) {
    if (text.empty()) {
      text = release::mirt4 ? "open files     length   offset hnd acc  PSP device type/owner\n"
                            : "open files     length   offset hnd acc  PSP device       type/owner\n";
    }
    const char* access = file.reads && file.writes ? "rw" : file.writes ? "w " : file.reads ? "r " : "  ";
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
  if (argv.size() >= 9) return 0;
  out_printf(release::mirt4 ? "Load info:    CodeSeg=%04x, DataSeg=%04x\n\n"
                            : "Load info   : CodeSeg=%04x, DataSeg=%04x\n\n",
             0u, 0u);
  dos_file_table_show();
  return 0;
}

int write_command(Args argv) {
  constexpr size_t most_sockets = 58;
  constexpr size_t longest_message = 255;
  std::vector<int> sockets;
  size_t word = 1;
  for (; word < argv.size() && sockets.size() < most_sockets; ++word) {
    const int s = string_to_long(argv[word]);
    if (s == 0) break;
    sockets.push_back(s);
  }
  std::string message;
  for (; word < argv.size(); ++word) message += argv[word] + " ";
  message.resize(std::min(message.size(), longest_message));
  const std::string text =
      strprintf("\n*** message from %s:\n%s\n", host_name ? host_name->c_str() : "", message.c_str());
  for (const int s : sockets) {
    sock_put_string(s, text);
    sock_flush(s);
  }
  return 0;
}

}  // namespace mirt
