#include "mirt/net/ip/mib.h"

#include <cstring>

#include "mirt/kernel/text/text.h"

namespace mirt {

std::string mib_table_text(std::span<const mib_entry> rows, const char* prefix) {
  constexpr int name_columns = 20;
  const int width = name_columns - static_cast<int>(std::strlen(prefix));
  std::string text;
  bool line_open = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].name) continue;
    line_open = !line_open;
    text += strprintf("(%2zu)%s%-*s%10lu", i + 1, prefix, width, rows[i].name,
                      static_cast<unsigned long>(rows[i].value));
    text += line_open ? "     " : "\n";
  }
  return line_open ? text + '\n' : text;
}

}  // namespace mirt
