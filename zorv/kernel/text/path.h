#pragma once

#include <string>
#include <string_view>

/// Paths as text. Nothing here looks at the drive.
namespace zorv {

/// The path made absolute against the directory, with slashes only and without "." and "..", which
/// stops at the root. An empty path gives the directory as it stands.
std::string path_make_full(std::string_view directory, std::string_view path);

/// Whether the path begins like "c:".
bool has_drive(std::string_view path);

std::string path_backslash_to_slash(std::string_view path);

/// Dots and backslashes become slashes: the area "a.b" lives in "a/b".
std::string to_path_form(std::string_view name);

/// A user's home directory, from the granted paths of the users file: the one marked with "=" (by then
/// a tab), else the first.
std::string first_path_token(std::string_view granted_paths);

/// Whether the character may stand in a file name that is made from a user's name or a mail address.
bool valid_filename_char(char c);

}  // namespace zorv
