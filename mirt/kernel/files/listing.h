#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"

/// Directory listings, for `dir` and for the servers that send or show one, and a scanner that walks
/// the names that a pattern matches. Paths are taken from the current directory (directory.h).
///
/// A listing is made whole before anything can wait, so no other process changes what it shows.
namespace mirt {

enum class dir_form {
  names,  ///< one name a line, with "/" after a directory
  full,   ///< two entries a line with size, time and date, then the totals line
};

/// The pattern that a listing searches: "/*.*" for none, a directory's contents for a name that is a
/// directory's, and "*.*" after a pattern that ends with a separator or a drive.
std::string dir_pattern(std::optional<std::string_view> pattern);

/// The listing of the pattern. Names are lower-cased, those that begin with a dot are left out, and the
/// entries are sorted by the part of the name before its first dot (`dir_name_compare`).
std::string dir_listing(std::optional<std::string_view> pattern, dir_form form);

/// The listing in a nameless file, rewound for reading, which is gone once it is closed. Null, after
/// "Can't open TMP: reason" on the caller's output, when the file could not be had or written whole.
/// May wait, but only when it fails.
pc::File dir_listing_tmpfile(std::optional<std::string_view> pattern, dir_form form);

/// Orders names by the part before their first dot. It never gives 0: of two names with the same base
/// name, the first is the lesser, so an entry is listed before those that were found before it.
int dir_name_compare(std::string_view a, std::string_view b);

/// One entry as the listing writes it. `index` counts from 1: in the full form an odd one ends with two
/// blanks and an even one ends the line.
std::string dir_entry_line(const pc::FileInfo& entry, dir_form form, int index);

/// The line after `count` entries, with the free and total bytes of the drive: 0 is the current drive,
/// 1 is A: and so on. Another drive than C: names nothing, and shows 0 bytes.
std::string dir_totals(int count, int drive);

/// "1234567" as "1.234.567".
std::string group_thousands(std::string_view digits);

/// One scan of `dir_find_entry`. Each scanner keeps its own, so that scans may overlap.
struct dir_search {
  std::vector<pc::FileInfo> found;
  size_t next = 0;
};

/// With `continuing` false starts a scan of the pattern, hidden files and directories included, else
/// goes on with it. 0 with the name as the drive spells it, or -1 with an empty name when there is no
/// more.
int dir_find_entry(dir_search& search, std::string_view pattern, bool continuing, std::string& name);

}  // namespace mirt
