#include "zorv/kernel/text/path.h"

#include <algorithm>

#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr size_t drive_length = 2;

std::string_view skip_blanks(std::string_view text) {
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

/// Takes a drive and leading slashes off the path. A path that has either starts the result afresh.
void path_strip_root(std::string& result, std::string_view& path) {
  if (has_drive(path)) {
    result = path.substr(0, drive_length);
    path.remove_prefix(drive_length);
  } else if (path.starts_with('/')) {
    result.resize(has_drive(result) ? drive_length : 0);
  }
}

void path_append_normalised(std::string& result, std::string_view path) {
  path_strip_root(result, path);
  for (std::string_view component; !(component = next_word(path, "/")).empty();) {
    if (component == "..") {
      result.resize(std::min(result.rfind('/'), result.size()));
    } else if (component != ".") {
      result += '/';
      result += component;
    }
  }
}

}  // namespace

bool has_drive(std::string_view path) {
  return path.size() >= drive_length && is_letter(path[0]) && path[1] == ':';
}

std::string path_make_full(std::string_view directory, std::string_view path) {
  directory = skip_blanks(directory);
  path = skip_blanks(path);
  if (path.empty()) return std::string(directory);

  const std::string slashed = path_backslash_to_slash(path);
  std::string result;
  if (slashed != "/") path_append_normalised(result, path_backslash_to_slash(directory));
  path_append_normalised(result, slashed);
  if (result.find('/') == result.npos) result += '/';
  return result;
}

std::string path_backslash_to_slash(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string to_path_form(std::string_view name) {
  std::string result = path_backslash_to_slash(name);
  std::replace(result.begin(), result.end(), '.', '/');
  return result;
}

std::string first_path_token(std::string_view granted_paths) {
  if (const size_t mark = granted_paths.find('\t'); mark != granted_paths.npos) {
    granted_paths = skip_blanks(granted_paths.substr(mark + 1));
  }
  return std::string(granted_paths.substr(0, granted_paths.find_first_of("; \t")));
}

bool valid_filename_char(char c) {
  constexpr std::string_view punctuation = "!#$%&'()-@^_`{}~";
  return is_letter(c) || is_digit(c) || punctuation.find(c) != punctuation.npos;
}

}  // namespace zorv
