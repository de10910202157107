#pragma once

#include <string>
#include <vector>

namespace zorv {

/// A line of a listing, with a key that is not printed. Lines sort by the key, then by the text.
struct TableLine {
  std::string key;
  std::string text;
  auto operator<=>(const TableLine&) const = default;
};

/// Prints each with a newline, until output fails. May wait.
void print_table_lines(const std::vector<TableLine>& lines);

}  // namespace zorv
