#include "zorv/services/store/recovery.h"

#include <algorithm>
#include <functional>

#include "zorv/services/store/append.h"
#include "zorv/services/store/index.h"

namespace zorv {
namespace {

using AreaVisitor = std::function<void(const std::string& area, const std::string& path)>;

/// Visits the areas that have a file with that extension, depth first. `above` holds the directories on
/// the way here, since a link may lead back to one.
void walk_spool(const std::string& spool, const std::string& extension, const AreaVisitor& visit,
                const std::string& prefix = "", std::vector<std::string> above = {}) {
  const std::string directory = spool + '/' + prefix;
  if (std::any_of(above.begin(), above.end(),
                  [&](const auto& seen) { return pc::same_file(seen, directory); }))
    return;
  above.push_back(directory);

  for (const pc::FileInfo& file : pc::find_files(directory + "*." + extension))
    if (!file.is_directory) visit(prefix + file.name.substr(0, file.name.rfind('.')), directory + file.name);
  for (const pc::FileInfo& entry : pc::find_files(directory + "*.*"))
    if (entry.is_directory) walk_spool(spool, extension, visit, prefix + entry.name + '/', above);
}

}  // namespace

void check_all_indexes(bool force) {
  walk_spool(paths.Mailspool, "txt", [&](const std::string& area, const std::string&) {
    if (!force && !index_is_stale(area)) return;
    if (const AreaLock lock = lock_area(area)) rebuild_index(lock);
  });
}

void remove_stale_locks() {
  for (const pc::FileInfo& file : pc::find_files(paths.Mailqdir + "/*.lck"))
    remove_lock_if_stale(paths.Mailqdir + '/' + file.name);
  remove_lock_if_stale(lock_file_name(paths.Historyfile));
  remove_stale_area_locks(paths.Mailspool);
}

void remove_stale_area_locks(const std::string& spool) {
  walk_spool(spool, "lck", [&](const std::string& area, const std::string& path) {
    if (!remove_lock_if_stale(path)) return;
    if (const AreaLock lock = lock_area_for_append(area, {}, spool)) repair_area(lock);
  });
}

void release_news_locks() {
  remove_lock_if_stale(lock_file_name(paths.History));
  remove_lock_if_stale(lock_file_name(paths.Newsdir, "nntp"));
}

}  // namespace zorv
