#pragma once

#include <string>
#include <string_view>

#include "platform/drive.h"

/// Current directories, and directory listings.
namespace zorv {

/// A current directory. The console has one, and so has each FTP client session.
struct dir_state {
  std::string current = "c:/";
};

extern dir_state console_directory;

/// False, with nothing changed, unless the path names a directory.
bool change_directory(std::string_view path, dir_state& state);

/// Makes the directories that lead to the path's last component, as far as they can be made.
void make_parent_directories(std::string_view path);

/// The path itself when it starts with a slash or holds a ":", else made full against the directory.
std::string path_resolve(std::string_view current_directory, std::string_view path);

/// What to list for a command's argument, which may be empty.
std::string dir_pattern(std::string_view current_directory, std::string_view argument);

enum class Listing {
  names,  ///< one to a line, with "/" after a directory
  full,   ///< two to a line with sizes and times, then the totals
};

/// The listing of a directory, or of the entries that a pattern matches. Names are in lower case, and
/// those that begin with a dot are left out.
std::string dir_listing(std::string_view pattern, Listing form);

/// The listing in a temporary file, rewound for sending. Null, with `errno` set, on failure.
pc::File dir_listing_to_socket(std::string_view pattern, Listing form);

}  // namespace zorv
