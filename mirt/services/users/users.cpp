#include "mirt/services/users/users.h"

#include <algorithm>
#include <optional>

#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "platform/drive.h"

namespace mirt {
namespace {

constexpr std::string_view refused_characters = "\"[]|<>+=;,";

/// Longest line that is read at all; what is longer can fit no caller's buffer.
constexpr size_t longest_line = 4096;

struct FileLine {
  std::string text;
  bool whole = true;  ///< false when it was longer than we read
};

/// The next line, read whole and without its end. A last line counts without its end too: a row that
/// refuses or that holds a password must not fall to the guest rows for want of one.
std::optional<FileLine> next_line(pc::File& file) {
  std::optional<FileLine> line;
  while (const auto piece = file.read_line(longest_line)) {
    if (!line) line.emplace();
    const bool ended = piece->ends_with('\n');
    if (line->text.size() < longest_line) line->text.append(*piece, 0, piece->size() - (ended ? 1 : 0));
    // Short of the limit without an end, it is the file's end.
    if (ended || piece->size() < longest_line) return line;
    line->whole = false;
  }
  return line;
}

std::string_view next_field(std::string_view& text) {
  text = skip_white(text);
  size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

int permission_number(std::string_view text) {
  if (!release::mirt4 && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    int value = 0;
    for (const char c : text.substr(2)) {
      const int digit = hex_digit_value(c);
      if (digit < 0) break;
      value = value * 16 + digit;
    }
    return value;
  }
  return string_to_long(text);
}

std::string slashes(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

/// One spelling for a path: slashes, no drive, no "." or "..", no doubled or trailing slash.
std::string plain_path(std::string_view path) {
  std::string text = slashes(path);
  if (text.size() >= 2 && text[1] == ':') text.erase(0, 2);
  return path_make_full("/", text);
}

bool group_path_matches(std::string_view group, const std::string& path) {
  if (group.empty()) return false;
  const bool open_end = group.back() == '/' || group.back() == '\\';
  std::string plain = plain_path(group);
  if (open_end && plain != "/") plain += '/';
  if (path.size() < plain.size() || !equal_nocase(std::string_view(path).substr(0, plain.size()), plain))
    return false;
  return plain.ends_with('/') || path.size() == plain.size() || path[plain.size()] == '/';
}

int allowed_by(int permissions, FileAccess access, const std::string& path) {
  switch (access) {
    case FileAccess::read: return (permissions & permit_read) != 0;
    case FileAccess::write: return (permissions & permit_write) != 0;
    case FileAccess::create:
      if (permissions & permit_write) return 1;
      return (permissions & permit_create) != 0 && !pc::file_info(path);
  }
  return 0;
}

}  // namespace

int user_permissions_lookup(std::string_view user, std::string_view password, std::string& paths,
                            size_t buffer_size, int& mode) {
  pc::File file = pc::open(node_path(NodePath::ftpusers), "r");
  if (!file) return -1;
  while (const auto line = next_line(file)) {
    if (line->text.starts_with('#')) continue;
    std::string_view rest = line->text;
    if (!equal_nocase(next_field(rest), user)) continue;
    if (!line->whole) return -1;
    const std::string_view wanted = next_field(rest);
    rest = skip_white(rest);
    if (wanted.empty() || rest.empty() || rest.size() >= buffer_size) return -1;
    if (wanted.starts_with('*'))
      mode = password_any;
    else if (mode == password_checked && wanted != password)
      mode = password_wrong;
    paths = slashes(rest);
    std::string_view groups = paths;
    next_field(groups);
    const std::string_view number = next_field(groups);
    if (number.empty()) return -1;
    return permission_number(number);
  }
  return -1;
}

int file_name_check(std::string_view paths, FileAccess access, std::string_view path) {
  if (paths.empty() || path.empty() || path.find_first_of(refused_characters) != path.npos) return 0;
  const std::string checked = plain_path(path);
  if constexpr (release::mirt4) {
    std::string_view rest = paths;
    const std::string own = slashes(next_field(rest));
    // A grant of /home/bob is no grant of /home/bobby: the granted path ends at a '/' or with the path.
    if (!checked.starts_with(own)) return 0;
    if (!own.ends_with('/') && checked.size() > own.size() && checked[own.size()] != '/') return 0;
    return allowed_by(permission_number(next_field(rest)), access, checked);
  }
  std::string_view rest = paths;
  for (;;) {
    const std::string_view group = next_field(rest);
    const std::string_view number = next_field(rest);
    if (group.empty() || number.empty()) return 0;
    std::string_view members = group;
    while (!members.empty()) {
      const size_t end = std::min(members.find(';'), members.size());
      if (group_path_matches(members.substr(0, end), checked))
        return allowed_by(permission_number(number), access, checked);
      members.remove_prefix(std::min(end + 1, members.size()));
    }
  }
}

}  // namespace mirt
