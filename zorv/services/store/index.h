#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/drive.h"
#include "zorv/services/store/area.h"
#include "zorv/services/store/index_record.h"

/// An area's index: a header, then one record for each message, in the order of the text. It is current
/// when it is no older than the text, so whoever writes both finishes the text first.
namespace zorv {

struct index_header {
  uint16_t count = 0;
  uint16_t new_count = 0;  ///< records that were neither read nor held when they were written
};

/// Reads the index as it was when it was opened, whatever happens to the area later; so it needs no lock.
/// Never waits: a long loop over it should yield.
class IndexReader {
 public:
  explicit IndexReader(std::string_view area);

  /// Whether the file opened; if not, `errno` says why.
  bool exists() const { return static_cast<bool>(file_); }

  /// Whether it has a good header too. Otherwise the counts are 0.
  explicit operator bool() const { return readable_; }
  const index_header& header() const { return header_; }

  /// Nothing after `header().count` records, or sooner when the index is damaged.
  std::optional<index_record> next();

 private:
  pc::File file_;
  index_header header_;
  bool readable_ = false;
  int left_ = 0;
  uint32_t offset_ = 0;
};

/// The n-th record, counted from 1.
std::optional<index_record> read_index_record_at(int n, std::string_view area);

/// 0 when there is no readable index.
int area_message_count(std::string_view area);

/// Whether the open text has that very message at the record's offset. It need not, when the area was
/// rewritten between opening the index and opening the text. May wait.
bool text_holds_message(pc::File& text, const index_record& record);

/// Makes the index anew from the text. On failure, or without a text, the old one stays. May wait.
bool rebuild_index(const AreaLock& area);

/// Whether the area has a text, and no index or an older one.
bool index_is_stale(std::string_view area);

/// Rebuilds a stale index and deletes one that has no text; otherwise it reads neither file. False when
/// the index is still stale. May wait.
bool sync_index(const AreaLock& area);

}  // namespace zorv
