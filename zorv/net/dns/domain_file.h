#pragma once

#include <optional>
#include <string>

#include "platform/drive.h"
#include "zorv/net/dns/record.h"

/// The domain file: records in master-file form, whose times to live count from the file's time stamp.
namespace zorv {

/// A longer line, after comments are cut and parentheses joined, ends the reading.
constexpr size_t dfile_longest_line = 512;

struct DomainFileEntry {
  resource_record record;  ///< of type `none` for an origin line and for one that is not understood

  /// What a rewrite must carry over as it stands: an origin line, and the data of a type that has no
  /// `RecordData`, which is set even when it is empty.
  std::string origin_line;
  std::optional<std::string> foreign_data;
};

class DomainFileReader {
 public:
  explicit DomainFileReader(pc::File file) : file_(std::move(file)) {}

  /// The next entry. Lets other processes run first, if the caller may block.
  std::optional<DomainFileEntry> dfile_parse_record();

  /// Once the entries have ended: whether they were all that the file holds.
  bool read_whole() const { return !damaged_ && !file_.failed(); }

 private:
  std::optional<std::string> dfile_read_line();
  std::string full_name(std::string_view name) const;

  pc::File file_;
  std::string origin_;
  std::string previous_name_ = "@";
  bool damaged_ = false;
};

/// The records that answer the questions, aged. For one question, only the first run of them. May yield.
RecordList dfile_search(const RecordList& questions);

}  // namespace zorv
