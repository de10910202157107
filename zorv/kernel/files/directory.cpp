#include "zorv/kernel/files/directory.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "zorv/kernel/files/temporary.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

dir_state console_directory;

namespace {

constexpr size_t name_columns = 13;

bool is_directory(std::string_view path) {
  const auto info = pc::file_info(path);
  return info && info->is_directory;
}

std::string with_commas(uint64_t number) {
  std::string digits = std::to_string(number);
  for (size_t end = digits.size(); end > 3; end -= 3) digits.insert(end - 3, 1, ',');
  return digits;
}

std::string_view base_name(const pc::FileInfo& entry) {
  return std::string_view(entry.name).substr(0, entry.name.find('.'));
}

std::vector<pc::FileInfo> sorted_entries(std::string_view pattern) {
  auto entries = pc::find_files(is_directory(pattern) ? std::string(pattern) + "/*.*" : std::string(pattern));
  std::erase_if(entries, [](const pc::FileInfo& entry) { return entry.name.starts_with('.'); });
  for (pc::FileInfo& entry : entries) entry.name = to_lower(entry.name);
  // Of entries with one base name, the one found later is listed first.
  std::reverse(entries.begin(), entries.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const pc::FileInfo& a, const pc::FileInfo& b) { return base_name(a) < base_name(b); });
  return entries;
}

std::string shown_name(const pc::FileInfo& entry) {
  return entry.is_directory ? entry.name + '/' : entry.name;
}

std::string full_entry(const pc::FileInfo& entry) {
  std::string name = shown_name(entry);
  name.resize(name.size() > name_columns ? name.size() + 1 : name_columns, ' ');
  const std::string size = entry.is_directory ? "" : with_commas(static_cast<uint64_t>(entry.size));
  const std::tm time = pc::local_time(entry.modified);
  return name + strprintf("%10s %2d:%02d %2d/%02d/%02d", size.c_str(), time.tm_hour, time.tm_min,
                          time.tm_mon + 1, time.tm_mday, time.tm_year % 100);
}

std::string totals(std::string_view pattern, size_t count) {
  const bool drive_exists = !has_drive(pattern) || is_directory(pattern.substr(0, 2));
  const pc::DriveSpace space = drive_exists ? pc::drive_space() : pc::DriveSpace{};
  return strprintf("%s file%s. %s bytes free. Disk size %s bytes.\n",
                   count == 0 ? "No" : std::to_string(count).c_str(), count == 1 ? "" : "s",
                   with_commas(space.free).c_str(), with_commas(space.total).c_str());
}

}  // namespace

bool change_directory(std::string_view path, dir_state& state) {
  if (has_drive(path)) {
    if (!is_directory(path.substr(0, 2))) return false;
    path.remove_prefix(2);
  }
  std::string candidate = path_make_full(state.current, path);
  if (!has_drive(candidate)) candidate.insert(0, state.current, 0, 2);
  if (!is_directory(candidate)) return false;
  state.current = std::move(candidate);
  return true;
}

void make_parent_directories(std::string_view path) {
  for (size_t slash = path.find_first_of("/\\", 1); slash != path.npos;
       slash = path.find_first_of("/\\", slash + 1))
    pc::make_directory(path.substr(0, slash));
}

std::string path_resolve(std::string_view current_directory, std::string_view path) {
  const std::string slashed = path_backslash_to_slash(path);
  if (slashed.starts_with('/') || slashed.find(':') != slashed.npos) return slashed;
  return path_make_full(current_directory, slashed);
}

std::string dir_pattern(std::string_view current_directory, std::string_view argument) {
  std::string pattern = path_backslash_to_slash(argument);
  if (pattern.empty() || pattern.ends_with('/') || pattern.ends_with(':')) pattern += "*.*";
  return path_resolve(current_directory, pattern);
}

std::string dir_listing(std::string_view pattern, Listing form) {
  const auto entries = sorted_entries(pattern);
  std::string listing;
  if (form == Listing::names) {
    for (const pc::FileInfo& entry : entries) listing += shown_name(entry) + '\n';
    return listing;
  }
  bool line_half_full = false;
  for (const pc::FileInfo& entry : entries) {
    listing += full_entry(entry) + (line_half_full ? "\n" : "   ");
    line_half_full = !line_half_full;
  }
  if (line_half_full) listing += '\n';
  return listing + totals(pattern, entries.size());
}

pc::File dir_listing_to_socket(std::string_view pattern, Listing form) {
  const std::string listing = dir_listing(pattern, form);
  pc::File file = temp_file_open();
  if (!file.write(listing) || !file.seek(0)) return {};
  return file;
}

}  // namespace zorv
