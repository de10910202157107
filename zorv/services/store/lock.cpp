#include "zorv/services/store/lock.h"

#include <cerrno>
#include <set>
#include <utility>

#include "platform/drive.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

/// The lock files of this run. Never destroyed, since a global may hold a lock.
std::multiset<std::string>& held_locks() {
  static auto* held = new std::multiset<std::string>;
  return *held;
}

/// One spelling for all the paths to a file.
std::string key_of(std::string_view path) {
  return to_lower(path_make_full("/", has_drive(path) ? path.substr(2) : path));
}

}  // namespace

FileLock::FileLock(std::string path) {
  if (!pc::open(path, "wx")) {
    busy_ = errno == EEXIST;
    return;
  }
  held_locks().insert(key_of(path));
  path_ = std::move(path);
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::exchange(other.path_, {})), busy_(other.busy_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this == &other) return *this;
  release();
  path_ = std::exchange(other.path_, {});
  busy_ = other.busy_;
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (path_.empty()) return;
  const int reason = errno;  // the holder may be on its way to report a failure
  held_locks().erase(held_locks().find(key_of(path_)));
  // A lock that was broken may be someone else's by now.
  remove_lock_if_stale(std::exchange(path_, {}));
  errno = reason;
}

std::string lock_file_name(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!name.empty()) path += '/' + to_path_form(name);
  return path + ".lck";
}

FileLock lock_file(std::string_view directory, std::string_view name) {
  return FileLock(lock_file_name(directory, name));
}

FileLock lock_file(std::string_view directory, std::string_view name, Retry retry) {
  const std::string path = lock_file_name(directory, name);
  for (int tried = 1;; ++tried) {
    FileLock lock(path);
    if (!lock.busy() || tried >= retry.tries || !proc_may_block() || proc_sleep_ms(retry.pause_ms) != 0)
      return lock;
  }
}

bool is_locked(std::string_view directory, std::string_view name) {
  return pc::file_info(lock_file_name(directory, name)).has_value();
}

void unlock_file(std::string_view directory, std::string_view name) {
  pc::remove_file(lock_file_name(directory, name));
}

bool remove_lock_if_stale(std::string_view path) {
  return !held_locks().contains(key_of(path)) && pc::remove_file(path);
}

}  // namespace zorv
