#pragma once

#include <string>
#include <vector>

namespace zorv {

/// What the services tell the first status line.
struct StatusCounts {
  int new_mail = 0;  ///< watched areas with new mail, as of the last scan
  int convers = 0;
  int mailbox = 0;
  int forward = 0;
  int ftp = 0;
  int smtp = 0;
  int pop = 0;
  int nntp = 0;
};

inline StatusCounts status_counts;

/// Adds one to a count while it lives: `const Counted client(status_counts.nntp);`
class Counted {
 public:
  explicit Counted(int& count) : count_(count) { ++count_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { --count_; }

 private:
  int& count_;
};

/// The mailbox sets this to fill the second line. It gives each user's state mark and name, such as
/// "#dl1abc".
inline std::vector<std::string> (*status_mailbox_users)() = nullptr;

/// Redraws the status lines. Never waits.
void status_line_update();

}  // namespace zorv
