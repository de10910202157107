#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// The users file: who may log in, and which parts of the drive each user may read or change.
namespace mirt {

/// Permission bits of a path group; the mailbox reads two more of the first group's.
enum : int {
  permit_read = 1,
  permit_create = 2,
  permit_write = 4,
  permit_sysop = 0x40,
  permit_refused = 0x80,
};

/// How the password is taken: `password_checked` or `password_ignored` in, and out also
/// `password_wrong` or `password_any`.
enum : int { password_checked = 0, password_ignored = 1, password_wrong = 2, password_any = 3 };

/// The permission number of the user's first path group, or -1 when the file cannot be read, the user
/// is not in it, a field is missing or the path list does not fit `buffer_size` (with its end). The path
/// list, backslashes read as slashes, goes to `paths`.
int user_permissions_lookup(std::string_view user, std::string_view password, std::string& paths,
                            size_t buffer_size, int& mode);

enum class FileAccess { read, create, write };

/// Whether the path list lets `path` be used so: 1 allowed, 0 refused.
int file_name_check(std::string_view paths, FileAccess access, std::string_view path);

}  // namespace mirt
