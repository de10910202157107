#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Lock files, which keep the node's processes, and other programs that share the spool, off an area, a
/// queue job or a history file. Areas have `lock_area` (area.h).
namespace zorv {

/// Holds a lock file, and deletes it when it goes out of scope or is assigned `{}`.
class FileLock {
 public:
  FileLock() = default;

  /// Creates the file unless it exists.
  explicit FileLock(std::string path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

  explicit operator bool() const { return !path_.empty(); }

  /// Refused because someone has it, and not because the file cannot be made (no such directory, say).
  bool busy() const { return busy_; }

 private:
  void release();

  std::string path_;
  bool busy_ = false;
};

/// The name in path form under the directory, with ".lck". Without a name, `directory` is itself the
/// file to be guarded.
std::string lock_file_name(std::string_view directory, std::string_view name = {});

/// One try. Never waits.
[[nodiscard]] FileLock lock_file(std::string_view directory, std::string_view name = {});

struct Retry {
  int tries = 1;
  uint32_t pause_ms = 0;
};

/// Tries again while the lock is busy, unless an alert ends the pause. May wait, and uses the alarm; a
/// process that must not block, such as the timer's, tries once.
[[nodiscard]] FileLock lock_file(std::string_view directory, std::string_view name, Retry retry);

bool is_locked(std::string_view directory, std::string_view name);

/// Breaks a lock, whoever has it.
void unlock_file(std::string_view directory, std::string_view name);

/// Deletes that lock file, if there is one, unless a process of this run holds it. True when it did.
bool remove_lock_if_stale(std::string_view path);

}  // namespace zorv
