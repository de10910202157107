#include "zorv/services/store/commands.h"

#include "zorv/kernel/socket/stream.h"
#include "zorv/services/store/index.h"
#include "zorv/services/store/recovery.h"

namespace zorv {

int index_command(Args argv) {
  for (const std::string& name : argv.subspan(1)) {
    if (name == "*") {
      check_all_indexes(true);
      break;
    }
    const AreaLock area = lock_area(name);
    if (!area)
      out_printf("Can not lock '%s/%s.txt'!\n", paths.Mailspool.c_str(), area.name.c_str());
    else if (!rebuild_index(area))
      out_printf("Error writing index file for %s\n", area.name.c_str());
  }
  return 0;
}

}  // namespace zorv
