// The proposals: for each waiting message of a partner's areas its "S" line, with the bulletin id that
// a partner that sent its identifier takes.

#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/forward/forward.h"
#include "mirt/services/forward/forward_file.h"
#include "mirt/services/forward/message_text.h"

namespace mirt {
namespace {

constexpr size_t call_length = 6;
constexpr size_t bulletin_id_length = 13;

/// The fields of a message's header that its proposal names.
struct ProposalFields {
  char type = 'P';
  std::string sender;
  std::string to;
  std::string message_id;
  bool forwarded_to_partner = false;
};

ProposalFields proposal_fields(const Header& header, const mbox_session& record, bool bulletin) {
  ProposalFields fields;
  fields.type = bulletin ? 'B' : 'P';
  for (const std::string& line : header.lines) {
    switch (mail_header_kind(line)) {
      case header_forwarded_to:
        if (equal_nocase(first_word(std::string_view(line).substr(16)), record.name))
          fields.forwarded_to_partner = true;
        break;
      case header_bbs_type:
        if (line.size() > 16) fields.type = line[16];
        break;
      case header_from:
        if (fields.sender.empty())
          if (auto address = extract_address(line, false))
            fields.sender = leading_name(*address).substr(0, call_length);
        break;
      case header_to:
        if (fields.to.empty())
          if (auto address = extract_address(line, false)) fields.to = *address;
        break;
      case header_message_id:
        if (fields.message_id.empty()) fields.message_id = line;
        break;
      default: break;
    }
  }
  return fields;
}

/// The recipient and its host, as a partner's short fields take them.
struct ProposalAddress {
  std::string to;
  std::string host;
};

ProposalAddress proposal_address(std::string to, const mbox_session& record) {
  std::string host;
  if (size_t mark = to.find('%'); mark != to.npos || (mark = to.find('@')) != to.npos) {
    host = to.substr(mark + 1);
    host = host.substr(0, host.find('@'));
    to.erase(mark);
  }
  if (to.size() > call_length) {
    to = record.area;
    host = record.area;
  }
  if (host.empty()) host = to;
  to = to.substr(0, call_length);
  if (!(record.sid_flags & sid_hierarchical)) {
    host = host.substr(0, call_length);
    host = host.substr(0, host.find('.'));
  }
  return {to, host};
}

/// "$" and the id of a "Message-Id: " line, or nothing when it has no id between '<' and '>'.
std::string bulletin_id(std::string_view message_id) {
  const size_t open = message_id.find('<');
  const size_t close = open == message_id.npos ? open : message_id.find('>', open + 1);
  if (close == message_id.npos) return "";
  std::string id(message_id.substr(open + 1, close - open - 1));
  if (const size_t at = id.find('@'); at != id.npos) {
    if (id.size() >= 4 && equal_nocase(std::string_view(id).substr(id.size() - 4), ".bbs")) {
      id.erase(at);
    } else {
      id[at] = '_';
    }
  }
  return ("$" + id).substr(0, bulletin_id_length);
}

}  // namespace

int make_proposal_line(mbox_session& record, int n, std::string_view target, std::string& proposal,
                       std::string* subject, bool bulletin) {
  if (!record.area_copy || n < 1 || n > record.message_count) return -1;
  if (!bulletin && (record.message_list[n].flags & message_read)) return -1;
  const Header header = read_header(record, n);
  // A header without its end is sent as nothing, so it is not offered.
  if (!header.complete) return -1;
  const ProposalFields fields = proposal_fields(header, record, bulletin);
  if (fields.forwarded_to_partner) return -1;
  const ProposalAddress address = proposal_address(fields.to, record);
  std::string aim(target);
  if (!(record.sid_flags & sid_hierarchical)) aim = aim.substr(0, aim.find('.'));
  if (fields.sender.empty() || (aim.empty() && address.to.empty())) return -1;
  if (!aim.empty()) {
    proposal = strprintf("S%c %s < %s ", fields.type, aim.c_str(), fields.sender.c_str());
  } else {
    proposal = strprintf("S%c %s @ %s < %s ", fields.type, address.to.c_str(), address.host.c_str(),
                         fields.sender.c_str());
  }
  if (bulletin && (record.sid_flags & sid_mailbox)) proposal += bulletin_id(fields.message_id);
  proposal += "\n";
  if (subject) *subject = header_value(header, header_subject);
  return 0;
}

}  // namespace mirt
