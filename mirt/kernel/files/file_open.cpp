#include "mirt/kernel/files/file_open.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "mirt/kernel/files/directory.h"
#include "mirt/kernel/socket/socket.h"

namespace mirt {

pc::File open_file_logged(std::string_view path, std::string_view mode, int socket, bool report) {
  std::string name(path);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  pc::File file = pc::open(drive_path(name), mode);
  if (file) return file;
  const std::string reason = std::strerror(errno);
  if (socket != 0) sock_printf(socket, "503 Fatal error %sFILE %s\n", "", name.c_str());
  if (report) out_printf("Can't open %s: %s\n", name.c_str(), reason.c_str());
  return file;
}

pc::File open_temp_file_logged(int socket, bool report) {
  pc::File file = pc::open_temporary("/", true);
  if (file) return file;
  const std::string reason = std::strerror(errno);
  if (socket != 0) sock_printf(socket, "503 Fatal error %sFILE %s\n", "TMP", "");
  if (report) out_printf("Can't open TMP: %s\n", reason.c_str());
  return file;
}

}  // namespace mirt
