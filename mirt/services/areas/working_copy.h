#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mirt/services/mailbox/mailbox.h"

/// What the area commands share: the text of a message in the working copy, and who may see it.
namespace mirt {

/// What a command gives when the user may not use it here; the command loop says "Permission denied".
constexpr int area_refused = -3;

/// A guest reads no area but a public one, not even the mail of the name that it gave.
bool guest_outside_public(const mbox_session& record);

/// The lines of message `n` in the working copy, each with its line end, a cut piece without; with
/// `starts`, whether each piece begins a line.
std::vector<std::string> message_pieces(mbox_session& record, int n, std::vector<bool>* starts = nullptr);

/// Whether the piece is the empty line that ends a header.
bool is_end_of_header(std::string_view piece);

/// The header lines of message `n`, up to its empty line.
std::vector<std::string> header_lines(mbox_session& record, int n);

}  // namespace mirt
