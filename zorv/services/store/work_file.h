#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/drive.h"

namespace zorv {

/// A file in the making. Unless it is kept, or put in another's place, it is deleted with its owner.
class WorkFile {
 public:
  WorkFile(const std::string& path, std::string_view mode) : file_(pc::open(path, mode)) {}
  explicit WorkFile(pc::File file) : file_(std::move(file)) {}
  WorkFile(const WorkFile&) = delete;
  ~WorkFile() {
    const int reason = errno;
    if (file_) pc::remove_file(file_.path());
    errno = reason;
  }

  explicit operator bool() const { return static_cast<bool>(file_); }
  pc::File& file() { return file_; }

  /// For a file that has been committed.
  void keep() { file_ = {}; }

  /// See `pc::replace`.
  bool replace(std::string_view target) { return pc::replace(std::move(file_), target); }

 private:
  pc::File file_;
};

}  // namespace zorv
