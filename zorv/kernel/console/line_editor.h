#pragma once

#include <optional>
#include <string>

#include "zorv/kernel/console/session.h"

namespace zorv {

/// Edits the displayed session's line with a key of `kbd_get_key`. Returns what is ready for its input: a
/// finished line, which ends in "\n", or in raw mode the key itself. Never waits.
std::optional<std::string> line_edit_key(session_entry& session, int key);

}  // namespace zorv
