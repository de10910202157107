#include "zorv/net/ip/table_lines.h"

#include "zorv/kernel/socket/stream.h"

namespace zorv {

void print_table_lines(const std::vector<TableLine>& lines) {
  for (const TableLine& line : lines) {
    if (out_put_string(line.text + '\n') == -1) return;
  }
}

}  // namespace zorv
