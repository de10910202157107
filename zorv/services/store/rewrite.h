#pragma once

#include <functional>
#include <string>

#include "zorv/services/store/area.h"
#include "zorv/services/store/index_record.h"

namespace zorv {

/// What becomes of one message. `{}` keeps it byte for byte.
struct MessageEdit {
  bool drop = false;
  bool mark_read = false;      ///< adds "Status: R", unless the record says read already
  std::string forwarded_to{};  ///< adds an X-Forwarded-To header with this call
};

enum class RewriteError {
  none,
  cannot_open,       ///< the file at `path`
  index_unreadable,  ///< its header, or the record of `message`
  out_of_step,       ///< the index's sizes do not add up to the text's length
  text_unreadable,
  no_separator,  ///< the text has no message of that size where the index puts `message`
  text_unwritable,
  index_unwritable,
};

struct RewriteResult {
  RewriteError error = RewriteError::none;
  int error_number = 0;  ///< `errno` at the failure
  int message = -1;      ///< counted from 1; -1 when the failure is no single message's
  std::string path;
  int kept = 0;     ///< so far, after a failure
  int dropped = 0;  ///< likewise

  explicit operator bool() const { return error == RewriteError::none; }
};

/// Is asked about each record in turn, with its number from 1.
using MessageEditor = std::function<MessageEdit(int n, const index_record& record)>;

/// The one way to drop or alter messages. It goes by the index as it stands, so call `sync_index` under
/// the same lock before choosing. After a failure or a kill the area is as it was. An area that ends up
/// empty loses its text, its index and its new-mail marker. May wait.
RewriteResult rewrite_area(const AreaLock& area, const MessageEditor& edit);

}  // namespace zorv
