#pragma once

#include <poll.h>

#include <functional>

/// Inside the platform only: how a device takes part in the processor's one `ppoll`.
namespace pc {

/// Why the processor is looking at its devices.
enum class Occasion { idle, busy };

struct Device {
  /// Called before each poll: writes out what is batched and names the descriptor to watch (-1 for
  /// none). Returns true when it has something to deliver already, so that the poll must not sleep.
  std::function<bool(Occasion, pollfd&)> prepare;

  /// Called after each poll, so at least once a tick, with interrupts disabled; also with no events, in
  /// place of a poll that was skipped because a device had something to deliver. Runs the program's
  /// handlers.
  std::function<void(Occasion, short revents)> service;
};

/// Devices are added while the machine is wired or from a process, never from a handler, and stay.
void add_device(Device device);

/// Whether the program found nothing to do at this interrupt, so that it waited in the poll for the host
/// or the next tick (or had the manual clock moved on). Meant for `service`.
bool waited_for_host();

/// Lets every device write out what it has batched, before the program ends.
void flush_devices();

}  // namespace pc
