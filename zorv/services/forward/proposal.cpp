/*
 * Chooses the messages that a partner should be offered, and words the offer. make_proposal_line
 * shortens the stored mail addresses to mailbox form, has bulletin_id find or make an ID, and adds
 * that to the line if the partner's flags call for it. The address helpers return views into their
 * arguments, so the record, the session and the override must stay unchanged until the line is
 * built.
 */
#include "zorv/services/forward/proposal.h"

#include <algorithm>

#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/store/bid_history.h"

namespace zorv {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t call_length = 6;
constexpr size_t longest_bid = 12;
constexpr size_t longest_message_id = 58;
constexpr size_t own_bid_digits = 5;

// The whole text when it has none of the stops, since substr then gets npos as its length.
std::string_view before(std::string_view text, std::string_view stops) {
  return text.substr(0, text.find_first_of(stops));
}

std::string_view after_last(std::string_view text, char mark) {
  const size_t at = text.rfind(mark);
  return at == npos ? text : text.substr(at + 1);
}

/// The first label of the host that the sender's name belongs to.
std::string_view sender_host(std::string_view from) {
  const size_t at = from.find_first_of("@%");
  return at == npos ? "" : before(from.substr(at + 1), ".@");
}

struct BbsAddress {
  std::string_view name;
  std::string_view at;
};

/// Understands "name%bbs@gateway", "name@bbs" and "path!bbs!name".
BbsAddress split_address(std::string_view address) {
  // Looked for before '@', which in this form only names the gateway: "joe%bravo@gate" is joe at
  // bravo.
  if (const size_t mark = address.find('%'); mark != npos) {
    return {address.substr(0, mark), before(address.substr(mark + 1), "@")};
  }
  if (const size_t mark = address.find('@'); mark != npos) {
    return {address.substr(0, mark), address.substr(mark + 1)};
  }
  if (const size_t mark = address.rfind('!'); mark != npos) {
    // The last two parts count: "gate!bravo!joe" is joe at bravo.
    return {address.substr(mark + 1), after_last(address.substr(0, mark), '!')};
  }
  return {address, ""};
}

BbsAddress destination(const mbox_session& session, std::string_view address) {
  BbsAddress to = split_address(address);
  // Too long for a call, so the area's name stands in: in area "newsletter" the message goes to
  // "newsle" at "newsletter".
  if (to.name.size() > call_length) {
    const std::string_view area = session.area.name;
    to = {area.substr(0, call_length), area};
  }
  // Without hierarchical addresses the partner gets one short label: "bravo.abc.eu" is cut to
  // "bravo." and then to "bravo".
  if (!session.flags.hierarchical) to.at = before(to.at.substr(0, call_length), ".");
  return to;
}

/// Mail that came in with a bulletin ID has it in such a Message-Id.
bool carries_bid(std::string_view message_id) { return to_lower(message_id).ends_with(".bbs"); }

std::string bulletin_id(std::string_view message_id, std::string_view recipient, std::string_view sender) {
  const size_t at = message_id.rfind('@');
  if (at == npos) return "";
  const std::string_view local_part = message_id.substr(0, at);
  if (carries_bid(message_id)) return std::string(local_part.substr(0, longest_bid));

  std::string bid;
  if (message_id.substr(at + 1) == station.hostname) {
    // The end of the local part is what differs between messages. With "1234567" and the address
    // "bravo.abc" this makes "34567_bravo.abc", which the last line cuts to "34567_bravo".
    bid = local_part.substr(local_part.size() - std::min(local_part.size(), own_bid_digits));
    bid += "_" + (hierarchical_address.empty() ? station.hostname : hierarchical_address);
  } else {
    // Every gateway that gets this message makes up the same ID for it.
    bid = std::to_string(bid_crc16("$" + std::string(message_id) + std::string(recipient)));
    // The checksum has at most 5 digits and the sender at most 6 characters, so the two fit into
    // longest_bid.
    bid += sender;
    if (!bid_known(bid)) store_bid(bid);
  }
  return std::string(before(bid, ".").substr(0, longest_bid));
}

}  // namespace

bool waits_for_partner(const index_record& record, std::string_view partner, bool public_area) {
  const auto names_partner = [&](std::string_view call) {
    return equal_nocase(call, partner.substr(0, forwarded_call_length));
  };
  return !record.is_held() && (public_area || !record.is_read()) &&
         std::none_of(record.forwarded_to.begin(), record.forwarded_to.end(), names_partner) &&
         !equal_nocase(sender_host(record.from), partner);
}

std::optional<Proposal> make_proposal_line(const mbox_session& session, const index_record& record,
                                           std::string_view recipient_override) {
  const BbsAddress to = destination(session, recipient_override.empty() ? record.to : recipient_override);
  const std::string_view sender = after_last(before(record.from, "@%"), '!').substr(0, call_length);
  if (to.name.empty() || sender.empty()) return std::nullopt;

  // Cut before the ID is made, so another limit would change the checksum, and with it the ID, for
  // longer Message-Ids.
  const std::string message_id = record.message_id.substr(0, longest_message_id);
  // The ID is kept in the proposal even if the line does not show it, because forward_send_body
  // puts it into the "R:" line.
  Proposal proposal{strprintf("S%c ", record.type), bulletin_id(message_id, to.name, sender)};
  proposal.line += to.name;
  if (!to.at.empty()) proposal.line += " @ " + std::string(to.at);
  proposal.line += " < " + std::string(sender) + " ";

  const bool is_bulletin = session.area.kind == AreaKind::public_area || carries_bid(message_id);
  // The message_ids flag asks for an ID on all messages; a partner with just the bbs flag gets it
  // on bulletins.
  const bool wants_bid = session.flags.message_ids || (session.flags.bbs && is_bulletin);
  if (wants_bid && !proposal.bid.empty()) proposal.line += "$" + proposal.bid;
  return proposal;
}

uint16_t bid_crc16(std::string_view text) {
  constexpr uint16_t reversed_polynomial = 0x8408;
  uint16_t crc = 0xffff;
  for (const char c : text) {
    // Without the cast, a char above 127 could be sign-extended and disturb the high byte too.
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ reversed_polynomial : crc >> 1);
    }
  }
  // The complement is part of this CRC: "123456789" gives 0x906e, which in a bulletin ID reads
  // 36974.
  return static_cast<uint16_t>(~crc);
}

}  // namespace zorv
