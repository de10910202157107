// The proposals: for each waiting message of a partner's areas an "S" line, and for those that the
// partner takes the routing line and the text. Both the calling session and a partner's `f>` make them.

#include <array>
#include <ctime>

#include "mirt/kernel/command/node_log.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/forward/forward.h"
#include "mirt/services/forward/forward_file.h"
#include "mirt/services/forward/partner.h"
#include "mirt/services/news/news.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t body_piece_size = 255;
constexpr size_t call_length = 6;
constexpr size_t bulletin_id_length = 13;
constexpr char ctrl_z = 26;

/// Message `n` of the working copy piece by piece, each with whether it begins a line, until `each`
/// says stop. False when the copy could not be read.
template <typename Each>
bool for_each_piece(mbox_session& record, int n, Each&& each) {
  const message_list_entry& entry = record.message_list[n];
  if (!record.area_copy.seek(entry.offset)) return false;
  uint32_t left = entry.size;
  bool line_start = true;
  while (left > 0) {
    auto piece = record.area_copy.read_line(std::min<size_t>(body_piece_size, left));
    if (!piece || piece->empty()) return false;
    left -= static_cast<uint32_t>(piece->size());
    if (!each(*piece, line_start)) return true;
    line_start = piece->ends_with('\n');
  }
  return true;
}

bool is_empty_line(std::string_view piece) { return piece == "\n" || piece == "\r\n"; }

/// The header lines of message `n`, each whole and without its end, after its "From " line; whether
/// the header ended with its empty line.
struct Header {
  std::vector<std::string> lines;
  bool complete = false;
};

Header read_header(mbox_session& record, int n) {
  Header header;
  bool first = true;
  for_each_piece(record, n, [&](const std::string& piece, bool line_start) {
    if (line_start && is_empty_line(piece) && !first) {
      header.complete = true;
      return false;
    }
    if (first) {
      first = piece.ends_with('\n') ? false : first;
      return true;
    }
    if (line_start) {
      header.lines.emplace_back(strip_newline(piece));
    } else if (!header.lines.empty()) {
      header.lines.back() += strip_newline(piece);
    }
    return true;
  });
  return header;
}

std::string header_value(const Header& header, int kind) {
  for (const std::string& line : header.lines) {
    if (mail_header_kind(line) == kind) return line.substr(std::string_view(header_names[kind]).size());
  }
  return "";
}

// mirt4 reads the date of a mail header as it is written: "[Day,] 5 Dec 97 12:00[:00] [zone]".

constexpr std::array<const char*, 12> month_names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};

struct DateFields {
  int day = 0;
  int month = -1;  ///< 0 to 11
  int year = 0;    ///< as written
  int hour = 0;
  int minute = 0;
  std::string zone;
};

std::optional<DateFields> parse_date_fields(std::string_view text) {
  if (const size_t comma = text.find(','); comma != text.npos) text.remove_prefix(comma + 1);
  std::vector<std::string> words;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && is_space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  if (words.size() < 4) return std::nullopt;
  DateFields date;
  if (!is_digit(words[0][0]) || !is_digit(words[2][0])) return std::nullopt;
  date.day = string_to_long(words[0]);
  const std::string month = to_lower(words[1].substr(0, 3));
  for (size_t m = 0; m < month_names.size(); ++m)
    if (month == month_names[m]) date.month = static_cast<int>(m);
  if (date.month < 0) return std::nullopt;
  date.year = string_to_long(words[2]);
  const std::string& time = words[3];
  if (time.size() < 5 || time[2] != ':') return std::nullopt;
  date.hour = string_to_long(time.substr(0, 2));
  date.minute = string_to_long(time.substr(3, 2));
  if (words.size() > 4) date.zone = words[4];
  return date;
}

/// The date of a "Received: " line's text after ';' as local time "yymmdd/hhmmz"; empty when it is no
/// date.
std::string routing_date(std::string_view text) {
  const std::time_t when = parse_article_date(text);
  if (when == 0) return "";
  const std::tm local = pc::local_time(when);
  return strprintf("%02d%02d%02d/%02d%02dz", local.tm_year % 100, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour, local.tm_min);
}

/// mirt4's date: the fields as written, 'z' for a GMT or UTC zone.
std::string routing_date_as_written(std::string_view text) {
  constexpr size_t shortest = 22;
  if (text.size() < shortest) return "";
  const auto date = parse_date_fields(text);
  if (!date) return "";
  const bool utc = equal_nocase(date->zone, "gmt") || equal_nocase(date->zone, "utc");
  return strprintf("%02d%02d%02d/%02d%02d%c", date->year % 100, date->month + 1, date->day, date->hour,
                   date->minute, utc ? 'z' : ' ');
}

std::string own_call() {
  const std::string call = ax25_addr_to_text(Bytes(ax25_mycall.data(), ax25_mycall.size()));
  return call.substr(0, call.find('-'));
}

/// The routing line and, in mirt, the "de" line, each after its pause.
void send_routing_lines(std::string_view received, const std::string& sender) {
  const std::string call = own_call();
  const std::string fnic = mbox_fnic_id ? *mbox_fnic_id : call;
  const std::string info = mbox_info_text ? *mbox_info_text : release::version_text;
  out_flush();
  if constexpr (release::mirt4) {
    out_printf("R:%s %ld@:%s.%s [%s]\n", routing_date_as_written(received).c_str(),
               static_cast<long>(next_message_number()), call.c_str(), fnic.c_str(), info.c_str());
    out_flush();
    proc_sleep_ms(5000);
  } else {
    proc_sleep_ms(3000);
    out_printf("R:%s @%s.%s [%s]", routing_date(received).c_str(), call.c_str(), fnic.c_str(), info.c_str());
    out_flush();
    proc_sleep_ms(4000);
    out_printf("\nde %s @ %s.%s\n\n", sender.c_str(), call.c_str(), fnic.c_str());
    out_flush();
    proc_sleep_ms(4000);
  }
}

/// The body as it is stored, so that no line of it can end the message at the partner: "/EX" gets a
/// '>', Ctrl-Z goes, and a last line gets its end.
void send_body(mbox_session& record, int n) {
  bool in_header = true;
  bool line_end_owed = false;
  for_each_piece(record, n, [&](const std::string& piece, bool line_start) {
    if (in_header) {
      if (line_start && is_empty_line(piece)) in_header = false;
      return true;
    }
    std::string text = piece;
    std::erase(text, ctrl_z);
    if (line_start && equal_nocase(strip_newline(text), "/ex")) out_put_char('>');
    out_put_string(text);
    line_end_owed = !text.empty() ? !text.ends_with('\n') : line_end_owed;
    return true;
  });
  if (line_end_owed) out_put_char('\n');
}

/// The text after ';' of the first header line that has one: the date of a "Received: " line.
std::string received_text(const Header& header) {
  for (const std::string& line : header.lines)
    if (const size_t semicolon = line.find(';'); semicolon != line.npos) return line.substr(semicolon + 1);
  return "";
}

/// Sends the routing lines, then the body.
void forward_r_line(mbox_session& record, int n) {
  const Header header = read_header(record, n);
  if (!header.complete) return;
  std::string sender;
  if (auto address = extract_address(header_value(header, header_from).insert(0, "From: "), false))
    sender = to_upper(address->substr(0, address->find('@')));
  send_routing_lines(received_text(header), sender);
  send_body(record, n);
}

/// Proposes message `n` and, when the partner takes it, sends it. -1 when the link went down.
int forward_message(mbox_session& record, int n, std::string_view target, bool bulletin) {
  std::string proposal;
  std::string subject;
  if (make_proposal_line(record, n, target, proposal, &subject, bulletin) != 0) return 0;
  out_put_string(proposal);
  out_flush();
  std::string answer;
  if (partner_line(record, answer) == -1) return -1;
  const bool identified = record.sid_flags & sid_mailbox;
  const std::string shown(strip_newline(proposal));
  const char first = answer.empty() ? '\0' : to_upper(answer[0]);
  bool handled = false;
  if (first == 'O' || !identified) {
    out_printf("%s\n", subject.c_str());
    forward_r_line(record, n);
    out_printf("%c\n", ctrl_z);
    out_flush();
    if (!await_prompt(record)) return -1;
    log_event(record.socket, "MBOX bbs mail sent: %s ", shown.c_str());
    handled = true;
  } else if (first == 'N') {
    log_event(record.socket,
              release::mirt4 ? "MBOX bbs mail refused: %s\n-> %s" : "MBOX bbs mail refused: %s: %s",
              shown.c_str(), answer.c_str());
    if (!await_prompt(record)) return -1;
    handled = true;
  } else if (!await_prompt(record)) {
    return -1;
  }
  if (handled) {
    record.message_list[n].flags |= bulletin ? message_forwarded : message_killed;
    record.modified = 1;
  }
  return 0;
}

/// Leaves the area that a pass entered for the one that the record was in before.
void return_to_area(mbox_session& record, const std::string& before) {
  if (!before.empty()) {
    mbox_change_area(record, before);
    return;
  }
  mail_area_update(record);
  record.area.clear();
  record.area_label.clear();
}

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

int forward_all_areas(Args, mbox_session* record) {
  mbox_session& r = *record;
  if (r.guest != guest_none) return -3;
  log_event(r.socket, "MBOX forwarding mail to: %s ", r.name.c_str());
  const bool reverse = r.state != mbox_state::forward;
  if (reverse) r.state = mbox_state::revfwd;
  bool lost = false;
  // Two links with one partner at once: only one of them proposes, so nothing goes twice.
  std::optional<ForwardBlock> block;
  if (!partner_busy(r, r.name, false)) block = forward_file_open(r.name);
  if (block) {
    const std::string before = r.area;
    for (const std::string& text : block->areas) {
      const auto area = area_line(text);
      if (!area) continue;
      mbox_change_area(r, area->area);
      const bool bulletin = is_public_area(area->area);
      for (int n = 1; n <= r.message_count && !lost; ++n)
        lost = forward_message(r, n, area->target, bulletin) == -1;
      if (lost) break;
    }
    return_to_area(r, before);
  }
  if (lost) return -2;
  if (reverse) {
    out_put_string("*** Done\n");
    if constexpr (release::mirt4) {
      if (r.sid_flags & sid_rli) return mbox_quit_command({}, record);
    }
  }
  return 0;
}

}  // namespace mirt
