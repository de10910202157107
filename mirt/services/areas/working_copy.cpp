#include "mirt/services/areas/working_copy.h"

#include <algorithm>

#include "mirt/services/areas/areas.h"

namespace mirt {
namespace {

constexpr size_t piece_size = 255;

}  // namespace

bool guest_outside_public(const mbox_session& record) {
  return record.guest != guest_none && !is_public_area(record.area);
}

std::vector<std::string> message_pieces(mbox_session& record, int n, std::vector<bool>* starts) {
  std::vector<std::string> pieces;
  const message_list_entry& entry = record.message_list[n];
  if (!record.area_copy.seek(entry.offset)) return pieces;
  uint32_t left = entry.size;
  bool line_start = true;
  while (left > 0) {
    auto piece = record.area_copy.read_line(std::min<size_t>(piece_size, left));
    if (!piece || piece->empty()) break;
    left -= static_cast<uint32_t>(piece->size());
    if (starts) starts->push_back(line_start);
    line_start = piece->ends_with('\n');
    pieces.push_back(std::move(*piece));
  }
  return pieces;
}

bool is_end_of_header(std::string_view piece) { return piece == "\n" || piece == "\r\n"; }

std::vector<std::string> header_lines(mbox_session& record, int n) {
  std::vector<bool> starts;
  std::vector<std::string> pieces = message_pieces(record, n, &starts);
  std::vector<std::string> lines;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (starts[i] && is_end_of_header(pieces[i])) break;
    if (starts[i] || lines.empty()) {
      lines.push_back(pieces[i]);
    } else {
      lines.back() += pieces[i];
    }
  }
  return lines;
}

}  // namespace mirt
