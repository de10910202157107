#include "mirt/kernel/files/paths.h"
#include "mirt/services/pop/pop.h"
#include "platform/drive.h"

namespace mirt {

int popusers_check(std::string_view user, std::string_view password) {
  pc::File file = pc::open(node_path(NodePath::popusers), "r");
  if (!file) return 0;
  // A line counts only with its line end, so an unfinished last line is never a user.
  while (const auto line = file.read_line()) {
    if (!line->ends_with('\n') || line->starts_with('#')) continue;
    const size_t colon = line->find(':');
    if (colon == line->npos || std::string_view(*line).substr(0, colon) != user) continue;
    const size_t end = line->find(':', colon + 1);
    if (end != line->npos && std::string_view(*line).substr(colon + 1, end - colon - 1) == password) return 1;
  }
  return 0;
}

}  // namespace mirt
