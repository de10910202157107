#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "zorv/services/mail/job.h"

namespace zorv {

/// The client's side of an SMTP connection. Every call may wait.
class SmtpConversation {
 public:
  SmtpConversation(int socket, std::string host);

  bool read_greeting();

  /// A server that agrees is one of our kind, so it can also take batches.
  void offer_compression();

  /// These two return whether the conversation can go on. Each recipient's fate is recorded in the job.
  bool say_hello(smtp_job& first);
  bool send_job(smtp_job& job, pc::File& message);

  void quit();

  /// The permanent failures since the last call, in the words of a failure notice.
  std::vector<std::string> take_transcript();

 private:
  enum class Reply { done, go_on, temporary, permanent, missing };
  static bool is_good(Reply reply) { return reply == Reply::done || reply == Reply::go_on; }

  /// A command whose reply has not been read.
  struct Pending {
    enum class Kind { envelope, recipient, data } kind;
    std::string command;
    size_t recipient = 0;
  };

  void send_command(const std::string& command);
  bool smtp_send_body(pc::File& message);
  std::optional<std::string> read_reply_line();
  Reply smtp_get_reply(const std::string& command);
  void record_refusal(const std::string& command, const std::vector<std::string>& reply);

  bool ask(smtp_job& job, Pending pending);
  bool collect_replies(smtp_job& job);
  bool take_reply(smtp_job& job, const Pending& pending);

  int socket_;
  std::string host_;
  bool batch_;
  std::deque<Pending> pending_;
  std::vector<std::string> transcript_;
};

}  // namespace zorv
