/*
 * Turns a DOS-style path into a directory descriptor inside the drive plus one name in it. `parse`
 * splits the text and resolves ".." before the host sees anything; `locate` then goes down from
 * the root with one `step` per component, and `follow` restarts from the root for each link it has
 * to resolve. The root descriptor and its real path are shared state that `mount_drive` replaces
 * together. Failures come back as an empty optional with the reason in `errno`.
 */
#include "platform/drive_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/drive.h"
#include "platform/wiring.h"

namespace pc {
namespace {

using Components = std::vector<std::string_view>;

// Never closed: the drive is in use until the program ends.
int root_descriptor = -1;
// Has no links in it, as `realpath` produced it; `follow` depends on that when it compares
// prefixes.
std::string root_path;

// Mounts the current directory if nothing was mounted before the first use. The result is still -1
// if that fails.
int root() {
  if (root_descriptor < 0) mount_drive(".");
  return root_descriptor;
}

std::nullopt_t fail(int error) {
  errno = error;
  return std::nullopt;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

/// DOS would drop a final dot or blank, giving a file a second name that no access check knows.
bool is_name(std::string_view name) {
  // The length is given because the set contains a NUL, at which a plain literal would end. A NUL
  // inside a name would cut it short in the host calls.
  constexpr std::string_view forbidden("*?\\\0", 4);
  return !name.ends_with('.') && !name.ends_with(' ') && name.find_first_of(forbidden) == name.npos;
}

struct ParsedPath {
  Components components;
  bool names_directory = false;  ///< it ends in a separator, "." or ".."
};

// Empty components and "." are skipped, and ".." removes the component before it by text alone.
// "c:\a\..\b/" yields the single component "b" with `names_directory` set by the final slash.
std::optional<ParsedPath> parse(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && !is_separator(path[0])) {
    if (path[0] != 'c' && path[0] != 'C') return fail(ENOENT);
    path.remove_prefix(2);
  }
  ParsedPath parsed;
  for (;;) {
    const size_t end = std::min(path.find_first_of("/\\"), path.size());
    const std::string_view component = path.substr(0, end);
    parsed.names_directory = component.empty() || component == "." || component == "..";
    if (!parsed.names_directory) {
      if (!is_name(component)) return fail(ENOENT);
      // At the root there is nothing to remove, so ".." stays there instead of climbing out.
      parsed.components.push_back(component);
    } else if (component == ".." && !parsed.components.empty()) {
      parsed.components.pop_back();
    }
    if (end == path.size()) return parsed;
    path.remove_prefix(end + 1);
  }
}

template <typename Visit>
void for_each_entry(int directory, const char* name, Visit visit) {
  Descriptor listing(openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DIR* entries = listing ? fdopendir(listing.get()) : nullptr;
  if (!entries) return;
  // `fdopendir` has taken the descriptor over and `closedir` will close it. Had it failed,
  // `listing` would still own and close it.
  listing.release();
  while (const dirent* entry = readdir(entries)) visit(entry->d_name);
  closedir(entries);
}

/// The entry that differs from the name only in case. Of several, always the same one.
std::optional<std::string> other_spelling(int directory, const std::string& name) {
  std::optional<std::string> found;
  for_each_entry(directory, ".", [&](const char* entry) {
    // Takes the smallest spelling in byte order, because the host lists entries in no fixed order.
    if (strcasecmp(entry, name.c_str()) == 0 && (!found || entry < *found)) found = entry;
  });
  return found;
}

bool read_status(Place& place) {
  struct stat status;
  if (fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  place.status = status;
  return true;
}

/// Moves from a directory to one of its names, which need not exist.
bool step(Place& place, std::string_view name) {
  // "." stands for the root itself, whose descriptor is already open. Otherwise the previous name
  // must be entered first, and since links are not followed here, a directory swapped for a link
  // makes the step fail.
  if (place.name != ".") {
    place.held.reset(
        openat(place.directory, place.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!place.held) return false;
    // `reset` has closed the former directory, but only after `openat` used it to reach the new
    // one.
    place.directory = place.held.get();
  }
  place.name = name;
  place.status.reset();
  // The exact spelling wins, and the directory is searched only when it is missing. If no other
  // spelling exists either, the step still succeeds with an empty status, which is how a new
  // file's name is located.
  if (!read_status(place)) {
    if (errno != ENOENT) return false;
    if (auto spelling = other_spelling(place.directory, place.name)) {
      place.name = std::move(*spelling);
      read_status(place);
    }
  }
  place.host_path += '/' + place.name;
  return true;
}

Place root_place() {
  Place place{.directory = root(), .name = "."};
  // With "/" as the drive the path stays empty, since `step` puts a slash before each name.
  if (root_path != "/") place.host_path = root_path;
  return place;
}

bool is_link(const Place& place) { return place.status && S_ISLNK(place.status->st_mode); }

std::optional<std::string> real_path(const std::string& host_path) {
  char resolved[PATH_MAX];
  if (!realpath(host_path.c_str(), resolved)) return std::nullopt;
  return resolved;
}

/// Walks to the link's target again from the root, so that a link changed meanwhile leads nowhere.
std::optional<Place> follow(const Place& link) {
  const auto target = real_path(link.host_path);
  if (!target) return std::nullopt;
  Place place = root_place();
  // The added slashes make the comparison stop at component borders: with the drive at "/srv/pc",
  // a target "/srv/pcold" is refused, while "/srv/pc" itself passes.
  if (!(*target + '/').starts_with(place.host_path + '/')) return fail(EACCES);
  for (size_t first = place.host_path.size() + 1; first < target->size();) {
    const size_t end = std::min(target->find('/', first), target->size());
    if (!step(place, std::string_view(*target).substr(first, end - first))) return std::nullopt;
    // `realpath` has already resolved the links, so one met here was put there since.
    if (is_link(place)) return fail(ELOOP);
    first = end + 1;
  }
  return place;
}

}  // namespace

std::optional<Place> locate(std::string_view path, LastLink last) {
  const auto parsed = parse(path);
  if (!parsed) return std::nullopt;
  std::optional<Place> place = root_place();
  for (const std::string_view& component : parsed->components) {
    if (!step(*place, component)) return std::nullopt;
    // Compares addresses, not text, because an earlier component may have the same name. Links
    // before the last component are followed in either mode.
    const bool keep = last == LastLink::keep && &component == &parsed->components.back();
    if (is_link(*place) && !keep) place = follow(*place);
    if (!place) return std::nullopt;
  }
  // No `step` ended here, so the root has no status yet.
  if (place->name == "." && !read_status(*place)) return std::nullopt;
  if (place->status) {
    const mode_t mode = place->status->st_mode;
    // "notes.txt/" is refused when it is a file, though the separator is gone from the components.
    if (parsed->names_directory && !S_ISDIR(mode)) return fail(ENOTDIR);
    if (!S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode)) return fail(EACCES);
  }
  return place;
}

std::optional<Place> locate_existing(std::string_view path, LastLink last) {
  auto place = locate(path, last);
  if (place && !place->status) return fail(ENOENT);
  return place;
}

std::vector<std::string> names_in(const Place& directory) {
  std::vector<std::string> names;
  for_each_entry(directory.directory, directory.name.c_str(), [&](const char* entry) {
    // Also drops "." and "..", as they end in a dot.
    if (is_name(entry)) names.emplace_back(entry);
  });
  return names;
}

bool commit_directory(const Place& place) {
  // Opened anew because `place.directory` may be an `O_PATH` descriptor, on which `fsync` fails.
  const Descriptor directory(openat(place.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory that may not be read, or whose file system has no such call, is as safe as it can be.
  return !directory || fsync(directory.get()) == 0 || errno == EINVAL;
}

int compare_names(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()); }

bool mount_drive(const std::string& host_directory) {
  auto path = real_path(host_directory);
  if (!path) return false;
  Descriptor directory(::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return false;
  // The new directory is open by now, so a failed mount leaves the old drive in place. The old
  // descriptor closes on return; a `Place` at the old root only borrows it and must not be used
  // after this.
  const Descriptor previous(std::exchange(root_descriptor, directory.release()));
  root_path = std::move(*path);
  return true;
}

const std::string& drive_directory() {
  // Called for its effect: it mounts the default drive if none is mounted, so that the path is
  // filled in.
  root();
  return root_path;
}

void wire_drive() {
  const char* value = std::getenv("PC_DRIVE");
  // An empty variable counts as unset.
  const std::string directory = value && *value ? value : ".";
  if (!mount_drive(directory)) wiring_error("PC_DRIVE", directory + ": " + std::strerror(errno));
}

}  // namespace pc
