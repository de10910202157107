#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/services/store/lock.h"

/// Message areas. An area is a text file of messages back to back, each beginning with a "From " line, and
/// an index (index.h). Messages get in through append.h, out through rewrite.h, and are read through
/// message_reader.h. Every call takes an area's name in dotted or in path form.
namespace zorv {

/// Slashes and backslashes become dots. The other way is `to_path_form`.
std::string to_dot_form(std::string_view name);

/// One of the area's files: "txt", "ind", "usr" (last-read marks), "inf" (new-mail marker) or "doc".
std::string area_path(std::string_view area, std::string_view extension,
                      std::string_view spool = paths.Mailspool);

/// The text, for a `MessageReader`. A rewrite makes a new file, so what is open stays as it was.
pc::File open_area_text(std::string_view area);

/// The first word of each line of the public areas file, as written there, without the comments.
std::vector<std::string> public_areas();
bool is_public_area(std::string_view area);

/// Notes that mail has just arrived, if the area is public.
void mark_new_mail(std::string_view area);

/// The right to change an area. Assigning `{}` gives it up.
struct AreaLock {
  std::string name;  ///< in path form
  std::string spool;
  FileLock file;

  explicit operator bool() const { return static_cast<bool>(file); }

  /// A lock that is neither had nor busy cannot be made: the area's directory does not exist, so the area
  /// is empty, or the name is no file name.
  bool busy() const { return file.busy(); }

  std::string path(std::string_view extension) const { return area_path(name, extension, spool); }

  /// Only the mail spool has indexes. News may be kept elsewhere, for other programs to read.
  bool indexed() const { return spool == paths.Mailspool; }
};

/// Waits only between tries.
[[nodiscard]] AreaLock lock_area(std::string_view area, Retry retry = {});

/// The same for someone who is about to append: it first makes the directories of a dotted name.
[[nodiscard]] AreaLock lock_area_for_append(std::string_view area, Retry retry = {},
                                            std::string_view spool = paths.Mailspool);

}  // namespace zorv
