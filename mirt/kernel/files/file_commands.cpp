#include <cerrno>
#include <cstring>
#include <string>

#include "mirt/kernel/files/commands.h"
#include "mirt/kernel/files/directory.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/listing.h"
#include "mirt/kernel/files/pager.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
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

/// The pager's file, which goes when `dir` ends, however it ends. Its dot keeps it out of listings.
class PagedFile {
 public:
  PagedFile() {
    static unsigned number = 0;
    do name_ = strprintf("/.dir%u.tmp", ++number);
    while (pc::file_info(name_));
  }
  PagedFile(const PagedFile&) = delete;
  PagedFile& operator=(const PagedFile&) = delete;
  ~PagedFile() { pc::remove_file(name_); }

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace

int dir_command(Args argv) {
  const std::string listing = dir_listing(argv.size() > 1 ? argv[1] : "*.*", dir_form::full);
  const PagedFile paged;
  pc::File file = open_file_logged(paged.name(), "wtx", 0, true);
  if (!file) return -1;
  if (!file.write(listing) || !file.close()) {
    out_printf("Can't open %s: %s\n", paged.name().c_str(), std::strerror(errno));
    return -1;
  }
  const std::string words[] = {"more", paged.name()};
  more_command(words);
  return 0;
}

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
