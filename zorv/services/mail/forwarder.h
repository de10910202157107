#pragma once

#include <cstdint>

#include "zorv/kernel/core/timer.h"

namespace zorv {

/// Starts a run through the mail queue: for the jobs that go to that address, or with 0 for all. Never waits.
void start_smtp_forwarder(uint32_t target = 0);

/// `smtp timer`. It starts a run, and every run starts it again.
timer_record& smtp_queue_timer();

}  // namespace zorv
