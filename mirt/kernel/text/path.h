#pragma once

#include <string>
#include <string_view>

/// Paths as text. Nothing here looks at the drive.
namespace mirt {

/// The name under the root: backslashes become slashes, and doubled slashes one.
std::string make_root_path(std::string_view root, std::string_view name);

/// The path made absolute against the directory, with slashes only and without "." and "..", which
/// stops at the root. A drive ("c:") at the front of the path replaces the directory's.
std::string path_make_full(std::string_view directory, std::string_view path);

/// The characters before the first ';', blank or tab.
std::string first_path_token(std::string_view text);

}  // namespace mirt
