#pragma once

#include <string_view>

#include "platform/drive.h"

/// Questions with a short answer, and paging. They use the running process's input and output, and wait.
namespace zorv {

struct mbox_session;

/// Sends it at once and past the socket's text mode, in which option 10 would become a line end.
void send_telnet_command(int s, std::string_view command);

/// Reads through the end of a telnet subnegotiation.
void skip_subnegotiation(int s);

/// Throws away the input that has arrived so far.
void discard_queued_input();

/// Takes one key from a telnet client, without echo, and erases the question. -1 when input has ended.
int keypress_prompt(std::string_view text, bool discard_input, bool line_mode_on);

/// The answer's first character, 0 for an empty one; -1 when it has an "n" in it or input has ended.
int line_prompt(std::string_view text, mbox_session& session);

/// Asks in the way that suits the user's terminal. Any answer but a no is a yes.
bool confirm(mbox_session& session, std::string_view key_text, std::string_view line_text,
             bool discard_input = false);

/// Asks whether to show more, and returns the answer as `Paging::prompt` does.
int more_prompt(mbox_session& session);

/// Sends the rest of a text file, a page at a time. False when the connection failed.
bool send_paged(mbox_session& session, pc::File& file);

/// Counts the lines of a paged output.
class Pager {
 public:
  explicit Pager(mbox_session& session);

  /// Call it before each line. After a full page it asks, and is false when the user has had enough.
  bool next_line();

  /// Whether the line that was just allowed is the first of a whole page.
  bool at_top() const { return at_top_; }

  /// Counts a heading, which is never parted from the line after it.
  void count_heading() { ++shown_; }

 private:
  mbox_session& session_;
  int shown_ = 0;
  bool at_top_ = false;
};

}  // namespace zorv
