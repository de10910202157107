#pragma once

#include "tests/unit/zorv/services/store/store_test.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/services/mailbox/mailbox.h"

namespace zorv {

/// The test is the process of a mailbox session, that of "joe" at first. "news" is a public area.
class MessagesTest : public StoreTest {
 protected:
  MessagesTest() {
    write_file("/spool/areas", "# public\nnews  All the news\nnts.east\n");
    sock_set_eol(current_process->output, "\n");
    user = log_in("joe");
  }

  static Owned<mbox_session> log_in(const std::string& name, uint32_t privileges = 0) {
    Owned<mbox_session> session = new_mbox_session();
    session->name = name;
    session->privileges = privileges;
    session->socket = current_process->input;
    return session;
  }

  static void type(std::string_view input) {
    sock_send_buffer(current_process->input, buf_from_data(bytes_of(input)));
  }

  /// Runs a command, with the lines that answer its questions, and returns what it printed.
  std::string say(const std::string& line, std::string_view answers = "") {
    type(answers);
    update_area(*user);
    user->line = line;
    result = mbox_parse_command(*user);
    user->state = MailboxState::idle;
    return take_output();
  }

  static void deliver(std::string_view area, int number, const std::string& extra_headers = "",
                      const std::string& body = "text\n") {
    const std::string headers = strprintf(
        "Date: Fri, 05 Dec 1997 12:00:00 UTC\nMessage-Id: <%d@gw.test>\nFrom: ann@gw.test\nTo: joe\n"
        "Subject: Topic %d\n",
        number, number);
    ASSERT_TRUE(append(area, mail(number, headers + extra_headers, body)));
  }

  static void deliver_many(std::string_view area, int first, int last) {
    for (int number = first; number <= last; ++number) deliver(area, number);
  }

  Owned<mbox_session> user;
};

}  // namespace zorv
