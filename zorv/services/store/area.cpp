#include "zorv/services/store/area.h"

#include <algorithm>

#include "zorv/kernel/files/directory.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/store/message_reader.h"

namespace zorv {
namespace {

AreaLock lock_in_spool(std::string_view area, Retry retry, std::string_view spool) {
  AreaLock lock{.name = to_path_form(area), .spool = std::string(spool), .file = {}};
  // Without a name this would be the lock of the spool itself.
  if (!area.empty()) lock.file = lock_file(lock.spool, lock.name, retry);
  return lock;
}

}  // namespace

std::string to_dot_form(std::string_view name) {
  std::string dotted = to_path_form(name);
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  return dotted;
}

std::string area_path(std::string_view area, std::string_view extension, std::string_view spool) {
  return std::string(spool) + '/' + to_path_form(area) + '.' + std::string(extension);
}

pc::File open_area_text(std::string_view area) { return fopen_guarded(area_path(area, "txt"), "rt"); }

std::vector<std::string> public_areas() {
  std::vector<std::string> names;
  pc::File list = fopen_guarded(paths.Arealist, "rt");
  while (const auto line = list.read_line()) {
    const std::string_view name = cut_at_blank(*line);
    if (!name.empty() && name[0] != '#') names.emplace_back(name);
  }
  return names;
}

bool is_public_area(std::string_view area) {
  const std::string wanted = to_dot_form(area);
  const auto names = public_areas();
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return equal_nocase(to_dot_form(name), wanted); });
}

void mark_new_mail(std::string_view area) {
  if (is_public_area(area)) fopen_guarded(area_path(area, "inf"), "w").truncate(0);
}

AreaLock lock_area(std::string_view area, Retry retry) { return lock_in_spool(area, retry, paths.Mailspool); }

AreaLock lock_area_for_append(std::string_view area, Retry retry, std::string_view spool) {
  make_parent_directories(std::string(spool) + '/' + to_path_form(area));
  return lock_in_spool(area, retry, spool);
}

}  // namespace zorv
