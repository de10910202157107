#include <cerrno>
#include <set>
#include <utility>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/store/store.h"

namespace mirt {
namespace {

/// The lock files of this run. Never destroyed, since a global may hold a lock.
std::multiset<std::string>& held_locks() {
  static auto* held = new std::multiset<std::string>;
  return *held;
}

/// One spelling for every path to a file: the drive ignores case.
std::string key_of(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  return to_lower(path_make_full("/", path));
}

bool ends_with_empty_line(std::string_view tail) {
  return tail.empty() || tail.ends_with("\n\n") || tail.ends_with("\n\r\n");
}

/// The mail file beside a lock that a crash left.
void close_off_mail_file(const std::string& lock_path) {
  const std::string path = lock_path.substr(0, lock_path.size() - 4) + ".txt";
  pc::File file = pc::open(path, "r+b");
  if (!file) return;
  const int64_t size = file.size();
  file.seek(size > 3 ? size - 3 : 0);
  std::string tail;
  for (int c = file.get(); c >= 0; c = file.get()) tail += static_cast<char>(c);
  if (ends_with_empty_line(tail)) return;
  file.seek_end();
  file.write(tail.ends_with('\n') ? "\r\n" : "\r\n\r\n");
  file.commit();
}

void remove_stale_in(const std::string& directory, bool mail_files, bool below) {
  for (const pc::FileInfo& entry : pc::find_files(directory + "/*")) {
    const std::string path = directory + "/" + entry.name;
    if (entry.is_directory) {
      if (below) remove_stale_in(path, mail_files, below);
      continue;
    }
    if (!to_lower(entry.name).ends_with(".lck") || held_locks().contains(key_of(path))) continue;
    if (mail_files) close_off_mail_file(path);
    pc::remove_file(path);
  }
}

}  // namespace

MailLock::MailLock(std::string directory, std::string_view name) {
  std::string path = lock_file_name(directory, name);
  if (!pc::open(path, "wx")) return;
  held_locks().insert(key_of(path));
  path_ = std::move(path);
}

MailLock::MailLock(MailLock&& other) noexcept : path_(std::exchange(other.path_, {})) {}

MailLock& MailLock::operator=(MailLock&& other) noexcept {
  if (this == &other) return *this;
  release();
  path_ = std::exchange(other.path_, {});
  return *this;
}

MailLock::~MailLock() { release(); }

void MailLock::release() {
  if (path_.empty()) return;
  const int reason = errno;  // the holder may be on its way to report a failure
  const std::string key = key_of(path_);
  held_locks().erase(held_locks().find(key));
  // A lock that was broken may be someone else's by now.
  if (!held_locks().contains(key)) pc::remove_file(path_);
  path_.clear();
  errno = reason;
}

std::string lock_file_name(std::string_view directory, std::string_view name) {
  return std::string(directory) + "/" + std::string(name) + ".lck";
}

MailLock lock_file(std::string_view directory, std::string_view name) {
  return MailLock(std::string(directory), name);
}

MailLock lock_file_retry(std::string_view directory, std::string_view name, int tries, uint32_t pause_ms) {
  for (int tried = 1;; ++tried) {
    MailLock lock = lock_file(directory, name);
    if (lock || tried >= tries || !proc_may_block() || proc_sleep_ms(pause_ms) != 0) return lock;
  }
}

void unlock_file(std::string_view directory, std::string_view name) {
  pc::remove_file(lock_file_name(directory, name));
}

bool is_locked(std::string_view directory, std::string_view name) {
  return pc::file_info(lock_file_name(directory, name)).has_value();
}

void remove_stale_locks() {
  remove_stale_in(node_path(NodePath::mail_spool), true, true);
  remove_stale_in(node_path(NodePath::mqueue), false, false);
  remove_stale_in(node_path(NodePath::rqueue), false, false);
}

}  // namespace mirt
