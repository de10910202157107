#include "mirt/kernel/files/directory.h"

#include <cerrno>
#include <vector>

#include "platform/drive.h"

namespace mirt {
namespace {

std::string current = "/";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool names_this_drive(std::string_view path) { return path[0] == 'c' || path[0] == 'C'; }

}  // namespace

const std::string& current_directory() { return current; }

std::string drive_path(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') {
    if (!names_this_drive(path) || (path.size() > 2 && is_separator(path[2]))) return std::string(path);
    path.remove_prefix(2);
  }
  if (!path.empty() && is_separator(path[0])) return std::string(path);
  return current == "/" ? "/" + std::string(path) : current + "/" + std::string(path);
}

bool change_directory(std::string_view path) {
  const std::string full = drive_path(path);
  std::string_view rest = full;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (!names_this_drive(rest)) {
      errno = ENOENT;
      return false;
    }
    rest.remove_prefix(2);
  }

  std::vector<std::string_view> components;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }

  // Each step is looked up on the disk, so that the names keep the spelling they were created with.
  std::string found;
  for (const std::string_view component : components) {
    const auto info = pc::file_info(found + "/" + std::string(component));
    if (!info) return false;
    if (!info->is_directory) {
      errno = ENOTDIR;
      return false;
    }
    found += "/" + info->name;
  }
  current = found.empty() ? "/" : found;
  return true;
}

}  // namespace mirt
