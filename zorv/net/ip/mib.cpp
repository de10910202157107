#include "zorv/net/ip/mib.h"

#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr const char* column_gap = "     ";

std::string row_text(std::span<const mib_entry> rows, size_t index) {
  return strprintf("(%2zu)%-20s%10u", index + 1, rows[index].name, rows[index].value);
}

}  // namespace

std::string mib_table_text(std::span<const mib_entry> rows) {
  std::string text;
  bool line_open = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].name) continue;
    line_open = !line_open;
    text += row_text(rows, i) + (line_open ? column_gap : "\n");
  }
  return line_open ? text + '\n' : text;
}

std::string mib_halves_text(std::span<const mib_entry> rows) {
  const size_t half = rows.size() / 2;
  std::string text;
  for (size_t i = 0; i < half; ++i) text += row_text(rows, i) + column_gap + row_text(rows, half + i) + '\n';
  return text;
}

}  // namespace zorv
