#include "zorv/kernel/files/temporary.h"

#include <cerrno>

#include "platform/machine.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

uint16_t last_number = 0;

std::string temp_directory() { return pc::environment("TMP").value_or(""); }

std::string temp_name_make(unsigned number) {
  const std::string directory = temp_directory();
  const char* separator = directory.ends_with('/') || directory.ends_with('\\') ? "" : "/";
  return strprintf("%s%sTMP%u.$$$", directory.c_str(), separator, number);
}

}  // namespace

pc::File temp_file_open() { return pc::open_temporary(temp_directory(), true); }

std::string temp_name_next() {
  std::string name;
  // With every name taken, the last one tried is given, and creating it fails.
  for (int tries = 0; tries < UINT16_MAX; ++tries) {
    if (++last_number == 0) last_number = 1;
    name = temp_name_make(last_number);
    if (!pc::file_info(name)) break;
  }
  return name;
}

NamedTempFile::NamedTempFile()
    : name_(temp_name_next()), file_(fopen_guarded(name_, "w+xp")), created_(static_cast<bool>(file_)) {}

NamedTempFile::~NamedTempFile() {
  const int error = errno;
  if (created_) pc::remove_file(name_);
  errno = error;
}

}  // namespace zorv
