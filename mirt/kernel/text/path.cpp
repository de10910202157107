#include "mirt/kernel/text/path.h"

#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

std::string backslash_to_slash(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

bool has_drive(std::string_view path) { return path.size() >= 2 && path[1] == ':'; }

/// A path that begins with a drive or a slash starts again from the root: of its own drive, or else of
/// the result's.
std::string_view path_strip_root(std::string& result, std::string_view text) {
  if (has_drive(text)) {
    result = std::string(text.substr(0, 2));
    text.remove_prefix(2);
  } else if (text.starts_with('/')) {
    result = has_drive(result) ? result.substr(0, 2) : std::string();
  }
  while (text.starts_with('/')) text.remove_prefix(1);
  return text;
}

void path_append_normalised(std::string& result, std::string_view text) {
  text = path_strip_root(result, text);
  while (!text.empty()) {
    const size_t slash = text.find('/');
    const std::string_view component = text.substr(0, slash);
    text.remove_prefix(slash == text.npos ? text.size() : slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      const size_t last = result.rfind('/');
      result.erase(last == result.npos ? 0 : last);
      continue;
    }
    result += '/';
    result += component;
  }
}

}  // namespace

std::string make_root_path(std::string_view root, std::string_view name) {
  const std::string joined = std::string(root) + "/" + backslash_to_slash(name);
  std::string result;
  for (const char c : joined) {
    if (c == '/' && !result.empty() && result.back() == '/') continue;
    result += c;
  }
  return result;
}

std::string path_make_full(std::string_view directory, std::string_view path) {
  const std::string own = backslash_to_slash(skip_white(path));
  directory = skip_white(directory);
  std::string result;
  if (own != "/") path_append_normalised(result, backslash_to_slash(directory));
  path_append_normalised(result, own);
  if (result.empty() || (result.size() == 2 && has_drive(result))) result += '/';
  return result;
}

std::string first_path_token(std::string_view text) {
  return std::string(text.substr(0, text.find_first_of("; \t")));
}

}  // namespace mirt
