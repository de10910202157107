#include "zorv/kernel/files/access.h"

#include <algorithm>

#include "platform/drive.h"
#include "zorv/kernel/files/users.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr uint32_t may_read = 1;
constexpr uint32_t may_create = 2;
constexpr uint32_t may_write = 4;

/// Without regard to case, as the drive has none.
bool covers(std::string_view path, std::string_view file) {
  return starts_with_nocase(file, path) &&
         (file.size() == path.size() || file[path.size()] == '/' || path.ends_with('/'));
}

bool permits(uint32_t permissions, FileAccess access, std::string_view file) {
  if (access == FileAccess::read) return permissions & may_read;
  if (permissions & may_write) return true;
  return access == FileAccess::create && (permissions & may_create) && !pc::file_info(file);
}

}  // namespace

bool file_name_check(std::string_view granted_paths, FileAccess access, std::string_view file) {
  if (file.empty() || file.find_first_of("\"[]|<>+=;,") != file.npos) return false;
  const std::vector<std::string> words = split_words(granted_paths);
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const std::vector<std::string> group = split_words(words[i], ";");
    if (std::any_of(group.begin(), group.end(),
                    [&](const std::string& path) { return covers(path, file); })) {
      return permits(parse_permissions(words[i + 1]), access, file);
    }
  }
  return false;
}

}  // namespace zorv
