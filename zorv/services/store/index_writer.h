#pragma once

#include <cstdint>
#include <span>

#include "platform/drive.h"
#include "zorv/services/store/area.h"
#include "zorv/services/store/index.h"

/// Writing indexes, which only the store does.
namespace zorv {

constexpr size_t most_index_records = UINT16_MAX;

/// An index is binary, and for its owner's eyes only.
constexpr const char* new_index_mode = "w+bp";

class IndexWriter {
 public:
  /// Starts an index in an empty file.
  explicit IndexWriter(pc::File& file);

  /// Goes on at the end of one that has this header.
  IndexWriter(pc::File& file, index_header header);

  bool add(const index_record& record);

  /// Writes the header and commits. That dates the index, so the text must be finished by then.
  bool finish();

 private:
  bool write_index_header();

  pc::File& file_;
  index_header header_;
};

/// Adds to the area's index, or starts it. After a failure the index is not to be trusted.
bool append_index_records(const AreaLock& area, std::span<const index_record> records);

void delete_index(const AreaLock& area);

}  // namespace zorv
