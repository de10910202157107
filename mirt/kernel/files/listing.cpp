#include "mirt/kernel/files/listing.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "mirt/kernel/files/directory.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t name_column = 13;
constexpr int drive_c = 3;

bool is_separator(char c) { return c == '/' || c == '\\'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// The entries that the search finds, in its order, with their names lower-cased.
std::vector<pc::FileInfo> dir_find_lower(std::string_view pattern) {
  std::vector<pc::FileInfo> found = pc::find_files(drive_path(pattern));
  for (pc::FileInfo& entry : found)
    for (char& c : entry.name) c = lower(c);
  return found;
}

void insert_sorted(std::vector<pc::FileInfo>& list, pc::FileInfo entry) {
  size_t at = 0;
  if (!list.empty() && dir_name_compare(entry.name, list.front().name) >= 0) {
    at = 1;
    while (at < list.size() && dir_name_compare(entry.name, list[at].name) >= 0) ++at;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

/// 0 for the current drive, else the drive's number, A: being 1.
int pattern_drive(std::string_view pattern) {
  if (pattern.size() < 2 || pattern[1] != ':') return 0;
  const char letter =
      pattern[0] >= 'a' && pattern[0] <= 'z' ? static_cast<char>(pattern[0] - 'a' + 'A') : pattern[0];
  return letter - 'A' + 1;
}

}  // namespace

std::string dir_pattern(std::optional<std::string_view> pattern) {
  if (!pattern) return "/*.*";
  std::string result(*pattern);
  if (!result.empty() && is_separator(result.back())) {
    result += "*.*";
  } else if (!result.empty() && result.back() == ':') {
    result += "/*.*";
  }
  // Only a name without wildcards can be a directory's: "*.*" in a directory that holds a single
  // subdirectory still lists that subdirectory.
  if (result.find_first_of("*?") == std::string::npos) {
    const auto entry = pc::file_info(drive_path(result));
    if (entry && entry->is_directory) result += "/*.*";
  }
  return result;
}

int dir_name_compare(std::string_view a, std::string_view b) {
  for (size_t i = 0;; ++i) {
    const char x = i < a.size() ? a[i] : '\0';
    const char y = i < b.size() ? b[i] : '\0';
    if (x == '.') return -1;
    if (y == '.') return 1;
    if (x != y) return static_cast<signed char>(x) - static_cast<signed char>(y);
    if (x == '\0') return -1;
  }
}

std::string group_thousands(std::string_view digits) {
  if (digits.empty()) return {};
  size_t group = (digits.size() - 1) % 3 + 1;
  std::string grouped(digits.substr(0, group));
  for (; group < digits.size(); group += 3) {
    grouped += '.';
    grouped += digits.substr(group, 3);
  }
  return grouped;
}

std::string dir_entry_line(const pc::FileInfo& entry, dir_form form, int index) {
  std::string text = entry.is_directory ? entry.name + "/" : entry.name;
  if (form == dir_form::names) return text + "\n";

  // A name longer than its column is written whole, and a blank keeps it off the size.
  if (text.size() > name_column || (!entry.is_directory && text.size() == name_column)) {
    text += ' ';
  } else {
    text.resize(name_column, ' ');
  }
  if (entry.is_directory) {
    text += std::string(11, ' ');
  } else {
    text += strprintf("%10s ", group_thousands(std::to_string(entry.size)).c_str());
  }
  const std::tm time = pc::local_time(entry.modified);
  // The year shows by its last two digits, as the mail dates show it.
  text += strprintf("%2d:%02d %2d.%02d.%02d%s", time.tm_hour, time.tm_min, time.tm_mday, time.tm_mon + 1,
                    time.tm_year % 100, index % 2 != 0 ? "  " : "\n");
  return text;
}

std::string dir_totals(int count, int drive) {
  const pc::DriveSpace space = drive == 0 || drive == drive_c ? pc::drive_space() : pc::DriveSpace{};
  return strprintf("%s%d file(s). %s bytes free. Disk size %s bytes.\n", count % 2 != 0 ? "\n" : "", count,
                   group_thousands(std::to_string(space.free)).c_str(),
                   group_thousands(std::to_string(space.total)).c_str());
}

std::string dir_listing(std::optional<std::string_view> pattern, dir_form form) {
  const std::string searched = dir_pattern(pattern);
  std::vector<pc::FileInfo> list;
  for (pc::FileInfo& entry : dir_find_lower(searched))
    if (!entry.name.starts_with('.')) insert_sorted(list, std::move(entry));

  std::string listing;
  int index = 0;
  for (const pc::FileInfo& entry : list) listing += dir_entry_line(entry, form, ++index);
  if (form == dir_form::full) listing += dir_totals(index, pattern_drive(searched));
  return listing;
}

pc::File dir_listing_tmpfile(std::optional<std::string_view> pattern, dir_form form) {
  const std::string listing = dir_listing(pattern, form);
  pc::File file = open_temp_file_logged(0, true);
  if (!file) return file;
  // A listing cut short by a full disk would be sent as if it were whole.
  if (!file.write(listing) || !file.flush() || !file.seek(0)) {
    out_printf("Can't open TMP: %s\n", std::strerror(errno));
    return {};
  }
  return file;
}

int dir_find_entry(dir_search& search, std::string_view pattern, bool continuing, std::string& name) {
  if (!continuing) {
    search.found = pc::find_files(drive_path(pattern));
    search.next = 0;
  }
  if (search.next >= search.found.size()) {
    name.clear();
    return -1;
  }
  name = search.found[search.next++].name;
  return 0;
}

}  // namespace mirt
