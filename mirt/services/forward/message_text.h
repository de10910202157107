#pragma once

#include <string>
#include <vector>

#include "mirt/services/mailbox/mailbox.h"

/// What a forwarding session reads of a message and sends of it: its header, as the proposal reads it,
/// and the routing lines and the body that follow a proposal that the partner takes.
namespace mirt {

/// The header lines of message `n`, each whole and without its end, after its "From " line; whether
/// the header ended with its empty line.
struct Header {
  std::vector<std::string> lines;
  bool complete = false;
};

Header read_header(mbox_session& record, int n);

std::string header_value(const Header& header, int kind);

/// Sends the routing lines, then the body.
void forward_r_line(mbox_session& record, int n);

}  // namespace mirt
