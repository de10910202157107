#include "zorv/kernel/files/guarded.h"

#include <algorithm>
#include <cerrno>

#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

// Linux has no such names, but a drive that holds them could not be taken to DOS or Windows.
constexpr std::string_view device_names[] = {
    "NUL",   "CON",  "CON:",  "AUX",  "AUX:",  "PRN",  "PRN:",  "LPT1", "LPT1:", "LPT2",   "LPT2:", "LPT3",
    "LPT3:", "COM1", "COM1:", "COM2", "COM2:", "COM3", "COM3:", "COM4", "COM4:", "MOUSE$", "CLOCK$"};

bool is_device(std::string_view name) {
  return std::any_of(std::begin(device_names), std::end(device_names),
                     [&](std::string_view device) { return equal_nocase(name, device); });
}

}  // namespace

bool is_refused_name(std::string_view path) {
  const std::string_view base = path.substr(path.find_last_of("/\\") + 1);
  const std::string_view name = base.substr(0, base.find('.'));
  return name.empty() || is_device(name);
}

pc::File fopen_guarded(std::string_view path, std::string_view mode) {
  if (is_refused_name(path)) {
    errno = path.empty() || path.ends_with('/') || path.ends_with('\\') ? ENOENT : EACCES;
    return {};
  }
  return pc::open(path, mode);
}

}  // namespace zorv
