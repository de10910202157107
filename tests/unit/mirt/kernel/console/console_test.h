#pragma once

#include <string>
#include <string_view>

#include "mirt/kernel/console/session.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {

/// The console as start-up leaves it: the Trace session, the command session on screen with its paging
/// on, and the display and keyboard processes. The test is the command interpreter.
class ConsoleTest : public KernelTest {
 protected:
  ConsoleTest();

  /// Keys through the keyboard ring; a byte of 0 is followed by a scan code. Settles after each.
  static void press(std::string_view keys);
  static void press_scan(uint8_t scan_code);

  /// What has been typed into the session and not yet read, taken.
  static std::string typed(const session_entry& session);

  /// A row of the screen, without the blanks at its end.
  static std::string screen_row(int row);

  /// Every row below the status line that holds something, each with "\n".
  static std::string screen_text();
};

}  // namespace mirt
