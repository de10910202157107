/*
 * Checks that the zone setting changes the letters after the mail date but not the hour: CET-1CEST
 * gives 12:00:00 CET, not 13:00:00.
 */
#include <cstdlib>

#include "mirt/services/store/store.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using MailDateTest = KernelTest;

TEST_F(MailDateTest, IsUniversalTimeWithTheFirstLettersOfTheZone) {
  setenv("TZ", "CET-1CEST", 1);
  tzset();
  EXPECT_EQ(format_mail_date(start_time), "Fri, 05 Dec 97 12:00:00 CET\n");
  unsetenv("TZ");
  EXPECT_EQ(format_mail_date(start_time), "Fri, 05 Dec 97 12:00:00 UTC\n");
}

}  // namespace
}  // namespace mirt
