#include <string>

#include "mirt/kernel/console/commands.h"
#include "mirt/kernel/socket/socket.h"
#include "tests/unit/mirt/kernel/console/console_test.h"

namespace mirt {
namespace {

using Display = ConsoleTest;

TEST_F(Display, ACarriageReturnFlushesTheRecordAndIsNotWritten) {
  const std::vector<std::string> record = {"record", "0", "console.log"};
  EXPECT_EQ(record_command(record, command_session), 0);
  sock_put_string(command_session->output, "one\nand a half");
  sock_flush(command_session->output);
  settle();
  // What came before the last carriage return is on the disk; the line end after it waits in the file.
  EXPECT_EQ(read_file("console.log"), "Recording into console.log\r\none");
}

}  // namespace
}  // namespace mirt
