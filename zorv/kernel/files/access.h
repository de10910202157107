#pragma once

#include <string_view>

namespace zorv {

enum class FileAccess {
  read,
  create,  ///< make a file or a directory, or overwrite a file
  modify,  ///< append to a file, or delete it or a directory
};

/// Whether the granted paths of a user's line (users.h) allow that access. The file must be a full path,
/// as `path_make_full` gives it. The first group with a path that covers the file decides.
bool file_name_check(std::string_view granted_paths, FileAccess access, std::string_view file);

}  // namespace zorv
