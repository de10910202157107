#include <algorithm>

#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/temporary.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/services/common/dotted_text.h"
#include "zorv/services/mail/server.h"
#include "zorv/services/mail/settings.h"
#include "zorv/services/mail/stamps.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/store/bid_history.h"
#include "zorv/services/store/delivery.h"
#include "zorv/services/store/message_reader.h"

namespace zorv {
namespace {

constexpr char ctrl_z = 0x1A;
constexpr size_t longest_bid = 12;

/// A bulletin's Message-Id is "bid@somewhere.bbs". Empty for other mail.
std::string bulletin_id(std::string_view message_id) {
  const size_t at = message_id.find('@');
  if (at == message_id.npos || !to_lower(message_id).ends_with(".bbs")) return {};
  return std::string(message_id.substr(0, std::min(at, longest_bid)));
}

/// Writes a message as it arrives, and gives it the Date and the Message-Id that it lacks.
class IncomingMessage {
 public:
  explicit IncomingMessage(pc::File& file) : file_(file) {}

  void add(std::string piece) {
    MessageLine line = classifier_.classify(std::move(piece));
    if (line.section == Section::header) note_header(line);
    if (line.section == Section::end_of_header) {
      if (!has_date_) file_.write(date_line());
      if (!has_message_id_) file_.write(message_id_line());
    }
    if (line.starts_line && is_separator(line.text)) file_.put('>');
    // To a DOS program that shares the spool, it would be the end of the file.
    std::replace(line.text.begin(), line.text.end(), ctrl_z, '\n');
    file_.write(line.text);
  }

  std::string bid() const { return bulletin_id(message_id_.value_or("")); }

 private:
  void note_header(const MessageLine& line) {
    has_date_ |= line.type == HeaderType::date;
    has_message_id_ |= line.type == HeaderType::message_id;
    if (!message_id_ && line.starts_line && starts_with_nocase(line.text, "Message-Id:"))
      message_id_ = bracketed_address(line.text);
  }

  pc::File& file_;
  LineClassifier classifier_{Section::header};
  bool has_date_ = false;
  bool has_message_id_ = false;
  std::optional<std::string> message_id_;
};

std::string this_hop(const smtp_connection& connection) {
  const std::string from = connection.helo ? "from " + *connection.helo + " " : "";
  const std::string& info = mailbox_settings.fwdinfo;
  return from + strprintf("by %s (%s)", station.hostname.c_str(), info.empty() ? version_text : info.c_str());
}

DataResult answer_not_stored(const smtp_connection& connection) {
  sock_put_string(connection.socket, "452 Temp file write error\n");
  return DataResult::not_stored;
}

DataResult answer_taken(const smtp_connection& connection) {
  sock_put_string(connection.socket, "250 Sent\n");
  return DataResult::taken;
}

DataResult deliver(const smtp_connection& connection, pc::File& message, const std::string& bid) {
  if (!bid.empty() && bid_known(bid)) return answer_taken(connection);

  const bool from_this_host = connection.from_this_host();
  const Delivery delivery = deliver_local(message, connection.sender, connection.recipients, !from_this_host);
  if (!delivery) {
    if (!from_this_host)
      log_event(-1, "smtpserv: msg from %s to %s+ lost; queueing error", connection.sender.c_str(),
                connection.recipients.front().address.c_str());
    return answer_not_stored(connection);
  }
  // A bulletin that was queued back must not be taken for a duplicate when it comes in again.
  if (!bid.empty() && !delivery.queued_back) store_bid(bid);
  return answer_taken(connection);
}

}  // namespace

DataResult smtp_receive_data(const smtp_connection& connection) {
  pc::File file = temp_file_open();
  if (!file || !file.write(received_lines(this_hop(connection))) || !file.flush())
    return answer_not_stored(connection);
  sock_put_string(connection.socket, "354 Enter mail, end with .\n");

  // Reading goes on after a failed write, or the rest of the text would be run as commands.
  IncomingMessage message(file);
  DottedTextReader reader(connection.socket, smtp_settings.tdisc);
  while (auto piece = reader.next()) {
    if (!file.failed()) message.add(std::move(piece->text));
    proc_yield();
  }
  if (!reader.complete()) return DataResult::connection_lost;
  if (!file.flush()) return answer_not_stored(connection);
  return deliver(connection, file, message.bid());
}

}  // namespace zorv
