#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"
#include "zorv/services/store/area.h"
#include "zorv/services/store/index_record.h"

namespace zorv {

/// The one way into an area. Whatever is not committed when the appender goes out of scope, by a failure
/// or a kill, is cut off again. The lock must outlive it.
///
///     AreaAppender out(lock);
///     out.begin_message("From " + sender + " " + format_ctime(pc::now()));
///     out.write(text);
///     if (!out.commit()) ...
class AreaAppender {
 public:
  /// Brings the index up to date and opens the text. May wait.
  explicit AreaAppender(const AreaLock& area);
  AreaAppender(const AreaAppender&) = delete;
  ~AreaAppender();

  /// Whether the text opened. If not, the other calls do nothing and `commit` fails.
  explicit operator bool() const { return static_cast<bool>(text_); }

  /// Ends the message before, if any, and writes the "From " line, whose line end is optional.
  void begin_message(std::string_view separator);

  /// The header and the body, in pieces of any size. A line that begins with "From " gets a ">". A message
  /// that does not end with an empty line gets one. Never waits.
  void write(std::string_view text);

  /// The current message's record, filled from the header lines so far. The caller may change it; the
  /// size is set when the message ends.
  index_record& record() { return builder_.record; }

  /// Puts all the messages on the disk, or none. Call it once. Never waits.
  [[nodiscard]] bool commit();

  /// After a commit that succeeded: the index could not be written, and is gone until the next `sync_index`.
  bool index_failed() const { return !index_in_step_ && area_.indexed(); }

 private:
  void put_line(std::string piece);
  void end_message();
  bool index_has_room() const;
  void cut_back();

  const AreaLock& area_;
  const bool public_area_;
  pc::File text_;
  std::optional<int64_t> old_size_;  ///< nothing when there was no text
  bool index_in_step_ = false;
  bool settled_ = false;  ///< committed or cut back
  std::vector<index_record> records_;

  // The message in hand.
  std::optional<int64_t> start_;
  LineClassifier classifier_{Section::separator};
  RecordBuilder builder_;
  std::string unfinished_line_;
  bool after_empty_line_ = false;
};

/// For a text that may have been left in mid-message: ends it with an empty line, so that the next
/// separator is seen, and rebuilds the index. False when the text could not be written. May wait.
bool repair_area(const AreaLock& area);

}  // namespace zorv
