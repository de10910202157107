#include "mirt/kernel/files/commands.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "mirt/kernel/files/directory.h"
#include "mirt/kernel/socket/socket.h"
#include "platform/drive.h"

namespace mirt {
namespace {

/// Calls `act` on the drive's path of every word after the first, and reports those that fail.
template <class Act>
int for_each_name(Args argv, Act act, const char* verb) {
  for (const std::string& name : argv.subspan(1)) {
    if (!act(drive_path(name))) out_printf("Can't %s %s: %s\n", verb, name.c_str(), std::strerror(errno));
  }
  return 0;
}

}  // namespace

int cd_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("C:%s\n", current_directory().c_str());
  } else if (!change_directory(argv[1])) {
    out_printf("Can't change to %s: %s\n", argv[1].c_str(), std::strerror(errno));
  }
  return 0;
}

int delete_command(Args argv) {
  return for_each_name(
      argv, [](const std::string& path) { return pc::remove_file(path); }, "delete");
}

int mkdir_command(Args argv) {
  return for_each_name(
      argv, [](const std::string& path) { return pc::make_directory(path); }, "make");
}

int rmdir_command(Args argv) {
  return for_each_name(
      argv, [](const std::string& path) { return pc::remove_directory(path); }, "delete");
}

int rename_command(Args argv) {
  if (!pc::rename_file(drive_path(argv[1]), drive_path(argv[2])))
    out_printf("Can't rename %s to %s: %s\n", argv[1].c_str(), argv[2].c_str(), std::strerror(errno));
  return 0;
}

}  // namespace mirt
