/*
 * Answers questions about names on drive C: and changes its directory entries, without opening any
 * file for its contents. Paths go through `locate` or `locate_existing`, and the host is then
 * asked about the resulting directory descriptor and name, so no host path is rebuilt from the
 * caller's text. Operations on an entry keep a final link as it is, while queries about a file
 * look through it. `find_files` filters the names of one directory with the DOS wildcard matcher
 * and sorts what is left.
 */
#include "platform/drive.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/drive_path.h"
#include "platform/wiring.h"

namespace pc {
namespace {

// The nanoseconds are computed unsigned because the multiplication could overflow for an extreme
// time stamp, which is undefined for signed numbers.
FileInfo info_of(std::string name, const struct stat& status) {
  const bool is_directory = S_ISDIR(status.st_mode);
  return {.name = std::move(name),
          .is_directory = is_directory,
          .size = is_directory ? 0 : status.st_size,
          .modified = status.st_mtim.tv_sec,
          .modified_ns = static_cast<int64_t>(static_cast<uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                                              static_cast<uint64_t>(status.st_mtim.tv_nsec))};
}

// `tolower` is undefined for a negative `char`, hence the casts.
bool same_letter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

/// As under DOS, a "?" beyond the end of the text matches too.
bool field_matches(std::string_view text, std::string_view pattern) {
  // Only the latest star is ever retried. With "abcbd" and "a*bd" the star first takes nothing,
  // "b" matches and "c" fails against "d"; the star then grows to "b" and to "bc", after which
  // "bd" matches.
  size_t t = 0, p = 0;
  size_t after_star = pattern.npos, star_end = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      after_star = ++p;
      star_end = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || same_letter(pattern[p], text[t]))) {
      ++p;
      ++t;
    } else if (after_star != pattern.npos) {
      // Goes back to just after the star and lets it swallow one more character. `star_end` grows
      // on each retry, so the loop ends.
      p = after_star;
      t = ++star_end;
    } else {
      return false;
    }
  }
  return pattern.find_first_not_of("*?", p) == pattern.npos;
}

/// Base name and extension match separately, which is why "*.*" finds a name without a dot.
bool name_matches(std::string_view name, std::string_view pattern) {
  const size_t pattern_dot = pattern.rfind('.');
  if (pattern_dot == pattern.npos) return field_matches(name, pattern);
  // Without a dot the base is the whole name and the extension is empty, so "*." finds just such
  // names, or those that end in a dot.
  const size_t dot = name.rfind('.');
  const std::string_view extension = dot == name.npos ? "" : name.substr(dot + 1);
  // The second attempt, on the whole name, serves names with several dots. "a.*" fails on "a.b.c"
  // by parts, since the base is "a.b", but matches it as a whole.
  return (field_matches(name.substr(0, dot), pattern.substr(0, pattern_dot)) &&
          field_matches(extension, pattern.substr(pattern_dot + 1))) ||
         field_matches(name, pattern);
}

// Returns the offset at which the last component starts: 5 for "c:\a\*.c", 2 for "c:x" and 0 for
// "x".
size_t last_component(std::string_view path) {
  if (const size_t separator = path.find_last_of("/\\"); separator != path.npos) return separator + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

bool remove_entry(std::string_view path, int flags) {
  // Keeping the last link means that the link itself is removed and its target stays.
  const auto place = locate_existing(path, LastLink::keep);
  return place && unlinkat(place->directory, place->name.c_str(), flags) == 0;
}

}  // namespace

std::optional<FileInfo> file_info(std::string_view path) {
  auto place = locate_existing(path, LastLink::keep);
  if (!place) return std::nullopt;
  // Taken before any link is followed, so a link is listed under its own name with its target's
  // size and time. Only the root is called ".", and it is reported with an empty name.
  std::string name = place->name == "." ? "" : place->name;
  if (S_ISLNK(place->status->st_mode)) place = locate_existing(path);
  if (!place) return std::nullopt;
  return info_of(std::move(name), *place->status);
}

bool same_file(std::string_view a, std::string_view b) {
  const auto first = locate_existing(a);
  const auto second = locate_existing(b);
  // Device and inode together identify a file on the host, so two spellings, or a link and its
  // target, compare equal.
  return first && second && first->status->st_dev == second->status->st_dev &&
         first->status->st_ino == second->status->st_ino;
}

std::vector<FileInfo> find_files(std::string_view pattern) {
  // Keeps its trailing separator, so the two parts add up to the pattern again.
  const std::string directory_path(pattern.substr(0, last_component(pattern)));
  const std::string_view wanted = pattern.substr(directory_path.size());
  std::vector<FileInfo> found;
  if (wanted.empty() || wanted == "." || wanted == "..") return found;
  // Without a wildcard this is a plain look-up, which spares reading the directory.
  if (wanted.find_first_of("*?") == wanted.npos) {
    if (auto info = file_info(pattern)) found.push_back(std::move(*info));
    return found;
  }

  const auto place = locate_existing(directory_path);
  if (!place) return found;
  const Descriptor directory(
      openat(place->directory, place->name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  for (std::string& name : names_in(*place)) {
    // An entry that vanished since the listing fails here and is skipped. If the directory could
    // not be opened, the descriptor is -1 and the result is empty.
    struct stat status;
    if (!name_matches(name, wanted) ||
        fstatat(directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
      // Anything else goes through `file_info`, which resolves a link inside the drive and yields
      // nothing for one that is dangling or leads out, or for a device or socket.
      found.push_back(info_of(std::move(name), status));
    } else if (auto target = file_info(directory_path + '/' + name)) {
      found.push_back(std::move(*target));
    }
  }
  std::sort(found.begin(), found.end(), [](const FileInfo& a, const FileInfo& b) {
    const int order = compare_names(a.name, b.name);
    // Names that differ only in case compare equal at first, so their bytes decide and the order
    // does not depend on the host's listing.
    return order != 0 ? order < 0 : a.name < b.name;
  });
  return found;
}

bool remove_file(std::string_view path) { return remove_entry(path, 0); }

bool remove_directory(std::string_view path) { return remove_entry(path, AT_REMOVEDIR); }

bool make_directory(std::string_view path) {
  const auto place = locate(path, LastLink::keep);
  return place && mkdirat(place->directory, place->name.c_str(), 0777) == 0;
}

bool rename_file(std::string_view from, std::string_view to) {
  const auto source = locate_existing(from, LastLink::keep);
  if (!source) return false;
  const auto target = locate(to, LastLink::keep);
  if (!target) return false;
  // The look-up ignores case, so an existing "notes" also blocks a rename to "NOTES", which the
  // host alone would allow.
  if (target->status) {
    errno = EEXIST;
    return false;
  }
  const char* old_name = source->name.c_str();
  const char* new_name = target->name.c_str();
  // The flag makes the host itself refuse a target that appeared after the look-up.
  if (renameat2(source->directory, old_name, target->directory, new_name, RENAME_NOREPLACE) == 0) return true;
  // Not every file system can refuse an existing target by itself.
  return (errno == EINVAL || errno == ENOSYS) &&
         renameat(source->directory, old_name, target->directory, new_name) == 0;
}

DriveSpace drive_space() {
  struct statvfs space;
  if (statvfs(drive_directory().c_str(), &space) != 0) return {};
  // Widened before multiplying, so that a large disk does not overflow a narrower type. The free
  // figure counts blocks open to ordinary users, without the reserve for root.
  return {.free = uint64_t{space.f_bavail} * space.f_frsize,
          .total = uint64_t{space.f_blocks} * space.f_frsize};
}

}  // namespace pc
