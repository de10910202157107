// The text of a message that a forwarding session sends: its header lines, the routing lines of this
// node and the body as it is stored.

#include "mirt/services/forward/message_text.h"

#include <array>
#include <ctime>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/news/news.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t body_piece_size = 255;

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

}  // namespace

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

namespace {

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

}  // namespace

void forward_r_line(mbox_session& record, int n) {
  const Header header = read_header(record, n);
  if (!header.complete) return;
  std::string sender;
  if (auto address = extract_address(header_value(header, header_from).insert(0, "From: "), false))
    sender = to_upper(address->substr(0, address->find('@')));
  send_routing_lines(received_text(header), sender);
  send_body(record, n);
}

}  // namespace mirt
