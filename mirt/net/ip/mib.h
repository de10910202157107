#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

/// The counters of a protocol, under their names in RFC 1213.
namespace mirt {

struct mib_entry {
  const char* name = nullptr;  ///< null for a number that the table leaves out
  uint32_t value = 0;
};

/// Counters are numbered from 1 as the RFC numbers them, and a `Row` names one by that number:
/// `++ip_mib[IpMib::in_receives]`.
template <class Row, size_t N>
struct MibTable {
  std::array<mib_entry, N> rows;

  static constexpr size_t index_of(Row row) { return static_cast<size_t>(row) - 1; }
  uint32_t operator[](Row row) const { return rows[index_of(row)].value; }
  uint32_t& operator[](Row row) { return rows[index_of(row)].value; }
};

/// The rows that have a name, two to a line, each as "(%2u)" and the protocol's prefix before a name
/// that fills 20 columns with it, then the value in 10.
std::string mib_table_text(std::span<const mib_entry> rows, const char* prefix);

}  // namespace mirt
