#include <array>
#include <cerrno>
#include <cstring>

#include "zorv/kernel/console/session.h"
#include "zorv/kernel/files/commands.h"
#include "zorv/kernel/files/directory.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/pager.h"
#include "zorv/kernel/files/temporary.h"
#include "zorv/kernel/socket/stream.h"

namespace zorv {
namespace {

constexpr int dir_stack_words = 512;
constexpr size_t bytes_between_yields = 256;

std::string resolved(std::string_view path) { return path_resolve(console_directory.current, path); }

int report_failure(const char* verb, const std::string& path) {
  out_printf("Can't %s %s: %s\n", verb, path.c_str(), std::strerror(errno));
  return 1;
}

int dir_listing_tmpfile(const std::string& pattern) {
  // Made first, so that the temporary file is not in it.
  const std::string listing = dir_listing(pattern, Listing::full);
  NamedTempFile temporary;
  if (!temporary.file().write(listing) || !temporary.file().close())
    return report_failure("write", temporary.name());
  return more_process(path_resolve("/", temporary.name()));
}

bool copy_bytes(pc::File& from, pc::File& to) {
  std::array<uint8_t, bytes_between_yields> block;
  for (;;) {
    const size_t count = from.read(block);
    if (!to.write(std::span(block).first(count))) return false;
    if (count < block.size()) return !from.failed() && to.close();
    proc_yield();
  }
}

int report_failed_copy() {
  out_put_string("Copy failed!\n");
  return 1;
}

}  // namespace

int cd_command(Args argv) {
  if (argv.size() > 1 && !change_directory(argv[1], console_directory)) {
    out_printf("Invalid Drive/Directory - %s\n", argv[1].c_str());
    return 1;
  }
  out_printf("Local Directory - %s\n", console_directory.current.c_str());
  return 0;
}

int dir_command(Args argv) {
  const std::string pattern = dir_pattern(console_directory.current, argv.size() > 1 ? argv[1] : "");
  if (!at_console()) return dir_listing_tmpfile(pattern);
  return proc_create("dir", dir_stack_words, [pattern] { dir_listing_tmpfile(pattern); }) ? 0 : 1;
}

int delete_command(Args argv) {
  int result = 0;
  for (const std::string& name : argv.subspan(1)) {
    const std::string path = resolved(name);
    if (!pc::remove_file(path)) result = report_failure("delete", path);
  }
  return result;
}

int rename_command(Args argv) {
  if (pc::rename_file(resolved(argv[1]), resolved(argv[2]))) return 0;
  out_printf("Can't rename: %s\n", std::strerror(errno));
  return 1;
}

int mkdir_command(Args argv) {
  const std::string path = resolved(argv[1]);
  return pc::make_directory(path) ? 0 : report_failure("make", path);
}

int rmdir_command(Args argv) {
  const std::string path = resolved(argv[1]);
  return pc::remove_directory(path) ? 0 : report_failure("remove", path);
}

int copy_command(Args argv) {
  const std::string source = resolved(argv[1]);
  const std::string target = resolved(argv[2]);
  pc::File from = fopen_guarded(source, "rb");
  if (!from) return report_failure("open", source);
  // Opening the target would empty the source.
  if (pc::same_file(source, target)) return report_failed_copy();
  pc::File to = fopen_guarded(target, "wb");
  if (!to) return report_failure("open", target);
  return copy_bytes(from, to) ? 0 : report_failed_copy();
}

}  // namespace zorv
