#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zorv/kernel/iface/iface.h"

/// The serial driver: it moves bytes through up to six UARTs and knows nothing of framing. A port is named
/// by its slot, which is its interface's `dev`.
namespace zorv {

struct AsyOptions {
  std::string_view address;  ///< hexadecimal
  std::string_view irq;      ///< hexadecimal, with "_C" when the interrupt is shared
  uint16_t ring_size = 0;
  int32_t speed = 0;
  uint8_t trigger = 0;   ///< the link's frame delimiter, for `asystat` to show
  bool monitor = false;  ///< follow the carrier, and tell the interface's `line_change`
  bool force_fifo = false;
  int fifo_level = 0;
};

std::optional<int> asy_free_slot();

/// Takes the UART for an interface that has a free slot as its `dev`, and starts the port's processes.
/// False when there was no memory for those; the port must then be stopped. Never waits.
bool asy_port_init(iface& owner, const AsyOptions& options);

/// The last step of an attach: calls the interface's `line_change` if the line is up already. May yield.
void asy_announce_line(iface& owner);

/// Gives back the UART, its interrupt and all that is queued. The interface layer kills the processes.
void asy_port_stop(iface& owner);

/// The `ioctl` of a serial interface: DTR, RTS, Speed, Down, Up and Blind.
int32_t asy_port_control(iface& self, DriverParam parameter, std::optional<int32_t> value);

/// Queues bytes for the line; -1 when the slot holds no port. Never waits.
int asy_queue_send(int dev, Packet packet);

/// The next byte from the line; -1 when an alert ended the wait. May wait.
int asy_read_char(int dev);

/// The tick hook, which makes up for a lost signal or a lost transmit interrupt.
void asy_tick_poll();

}  // namespace zorv
