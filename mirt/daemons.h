#pragma once

namespace mirt {

/// A process that start-up creates, in the order of the table.
struct daemon_row {
  const char* name;
  int stack_words;
  void (*body)();
};

/// Ends with a row whose name is null.
extern const daemon_row daemon_table[];

}  // namespace mirt
