#pragma once

#include <string>

#include "platform/drive.h"

/// Temporary files lie in the directory that TMP names, else in the root.
namespace zorv {

/// A nameless binary file, open for update and gone when it is closed. Null on failure.
pc::File temp_file_open();

/// The next name of the form TMP<n>.$$$ that no file has.
std::string temp_name_next();

/// A temporary text file that others can open by name. It is deleted with its owner.
class NamedTempFile {
 public:
  NamedTempFile();
  NamedTempFile(const NamedTempFile&) = delete;
  ~NamedTempFile();

  const std::string& name() const { return name_; }

  /// Open for update; null when the file could not be created.
  pc::File& file() { return file_; }

 private:
  std::string name_;
  pc::File file_;
  bool created_;
};

}  // namespace zorv
