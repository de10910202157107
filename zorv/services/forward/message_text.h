#pragma once

#include <string_view>

#include "platform/drive.h"
#include "zorv/services/store/index_record.h"

namespace zorv {

/// Writes what follows an accepted proposal, but for the end mark, to the process's output: the subject,
/// the "R:" lines and the text. False when the message could not be read to its end. May wait.
bool forward_send_body(pc::File& text, const index_record& record, std::string_view bid);

}  // namespace zorv
