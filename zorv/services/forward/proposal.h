#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/services/store/index_record.h"

/// Which messages a partner gets, and the "S" line that offers it one.
namespace zorv {

struct mbox_session;

/// Whether the message is neither held, nor done with, nor from the partner itself.
bool waits_for_partner(const index_record& record, std::string_view partner, bool public_area);

struct Proposal {
  std::string line;  ///< without its line end
  std::string bid;   ///< without its "$"; empty when the message has none
};

/// For a message of the session's current area; nothing when it lacks a usable address. A bulletin ID
/// that is made up for it enters the history, so this may wait.
std::optional<Proposal> make_proposal_line(const mbox_session& session, const index_record& record,
                                           std::string_view recipient_override);

/// CRC-16/X-25.
uint16_t bid_crc16(std::string_view text);

}  // namespace zorv
