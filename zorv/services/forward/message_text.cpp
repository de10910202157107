#include "zorv/services/forward/message_text.h"

#include <algorithm>

#include "platform/clock.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/store/bid_history.h"

namespace zorv {
namespace {

constexpr char control_a = 0x01;
constexpr char control_z = 0x1a;
constexpr uint32_t rline_number_limit = 100000;

/// Sends text so that it cannot end or abort the message: the partner would run the rest as our commands.
void put_text(std::string text) {
  std::erase(text, control_z);
  std::replace(text.begin(), text.end(), '\r', '\n');  // the partner takes either for a line end
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = rest.substr(0, std::min(rest.find('\n'), rest.size() - 1) + 1);
    if (equal_nocase(strip_eol(line), "/EX") || line.starts_with(control_a)) out_put_char('>');
    out_put_string(line);
    rest.remove_prefix(line.size());
  }
}

std::string format_rline_time(std::time_t time) {
  const std::tm utc = pc::utc_time(time);
  return strprintf("%02d%02d%2d/%02d%02dz", utc.tm_year % 100, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                   utc.tm_min);
}

/// This station's entry in the message's route.
std::string make_rline(const index_record& record, std::string_view bid) {
  std::string line = "R:" + format_rline_time(record.received);
  if (!hierarchical_address.empty()) line += " @:" + hierarchical_address;
  if (!mailbox_settings.qth.empty()) line += " [" + mailbox_settings.qth + "]";
  if (!mailbox_settings.fwdinfo.empty()) line += " " + mailbox_settings.fwdinfo;
  line += " #:" + std::to_string(record.number % rline_number_limit);
  if (!bid.empty()) line += " $:" + std::string(bid);
  if (!mailbox_settings.zipcode.empty()) line += " Z:" + mailbox_settings.zipcode;
  return line + "\n";
}

/// Of a body that has had only such lines so far.
bool continues_route(const MessageLine& line) { return !line.starts_line || line.text.starts_with("R:"); }

/// False when the body begins with no "R:" line.
bool send_earlier_hops(pc::File& text, const index_record& record) {
  MessageReader message(text, record.offset, record.size);
  bool any = false;
  while (const auto line = message.next()) {
    if (line->section != Section::body) continue;
    if (!continues_route(*line)) break;
    put_text(line->text);
    any = true;
  }
  return any;
}

void send_mail_header(const MessageLine& line) {
  switch (line.type) {
    case HeaderType::to:
    case HeaderType::date:
    case HeaderType::subject:
    case HeaderType::status:
    case HeaderType::bbs_type:
    case HeaderType::forwarded_to:
    case HeaderType::cc:
    case HeaderType::apparently_to: return;
    default: break;
  }
  const bool quoted =
      line.starts_line && (line.type == HeaderType::from || line.section == Section::separator);
  put_text(quoted ? ">" + line.text : line.text);
}

}  // namespace

bool forward_send_body(pc::File& text, const index_record& record, std::string_view bid) {
  const bool with_rline = mailbox_settings.header;
  const bool with_mail_headers = mailbox_settings.smtptoo;
  put_text(record.subject + "\n");
  if (with_rline) put_text(make_rline(record, bid));

  // The route must stay in one piece, so it goes ahead of the mail headers.
  if (with_mail_headers && (send_earlier_hops(text, record) || with_rline)) out_put_char('\n');

  MessageReader message(text, record.offset, record.size);
  bool header_ended = false;
  bool in_route = true;
  while (const auto line = message.next()) {
    if (!header_ended) {
      header_ended = line->section == Section::end_of_header;
      if (!header_ended && with_mail_headers) send_mail_header(*line);
    } else if (in_route && continues_route(*line)) {
      if (!with_mail_headers) put_text(line->text);
    } else {
      if (std::exchange(in_route, false) && line->text != "\n") out_put_char('\n');
      put_text(line->text);
    }
  }
  return header_ended && message.complete();
}

}  // namespace zorv
