#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"

/// Inside the platform only: how a program's path becomes a place on the host.
namespace pc {

/// A name in a host directory that lies inside the drive. Use it with the `*at` calls, and never let
/// them follow a link.
struct Place {
  int directory = -1;
  std::string name;                   ///< as on the disk, or as given when nothing has that name yet
  std::optional<struct stat> status;  ///< nothing when the name is free
  std::string host_path;
  Descriptor held;  ///< owns `directory`, unless that is the root
};

/// What to do with a link that is the path's last component.
enum class LastLink { follow, keep };

/// Nothing, with the reason in `errno`, unless the path's directory exists inside the drive.
std::optional<Place> locate(std::string_view path, LastLink last = LastLink::follow);

/// As `locate`, for a file or a directory that must exist.
std::optional<Place> locate_existing(std::string_view path, LastLink last = LastLink::follow);

/// The entries of a directory that a path can name.
std::vector<std::string> names_in(const Place& directory);

/// Makes the name's creation, or its change, survive a crash.
bool commit_directory(const Place& place);

/// Orders names without regard to case, like `strcmp`.
int compare_names(const std::string& a, const std::string& b);

}  // namespace pc
