#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "zorv/services/mail/job.h"

namespace zorv {

/// The jobs that go to one address, all of them locked.
struct smtp_delivery {
  uint32_t address = 0;
  std::string host;           ///< as the first job names it
  std::deque<smtp_job> jobs;  ///< the current one first
};

/// Connects, and sends the jobs. Those that are left over wait for the next queue run.
void smtp_send_process(smtp_delivery& delivery);

}  // namespace zorv
