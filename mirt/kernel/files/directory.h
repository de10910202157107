#pragma once

#include <string>
#include <string_view>

/// The node's current directory, against which every path that does not start at the root is taken.
namespace mirt {

/// "/" or, say, "/spool/mail": each name spelt as it was created, whatever case it was typed in.
const std::string& current_directory();

/// The path for the drive's calls. One that starts with a slash, or with "c:" and a slash, is kept; so is
/// one with another drive's letter, which names nothing. Any other is taken from the current directory.
std::string drive_path(std::string_view path);

/// Makes the directory current. False, with the reason in `errno` and nothing changed, unless the path
/// names a directory.
bool change_directory(std::string_view path);

}  // namespace mirt
