/*
 * Keeps the UART chips by I/O address and creates them from environment variables or when a driver
 * asks. wire_uarts() opens a line for each variable and ends the program if the wiring is wrong;
 * provide_uart() fills an empty place with a chip whose line has no device. Both end in install(),
 * which stores the chip and registers it as a device to be polled.
 */
#include "platform/uart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/ports.h"
#include "platform/uart_chip.h"
#include "platform/wiring.h"

namespace pc {
namespace {

constexpr char prefix[] = "PC_UART_";

/// Every byte on a line costs a port access or two, so the ports index their chip directly.
std::array<std::unique_ptr<UartChip>, 0x10000 / uart::register_count> chips;

// The device's functions hold a bare pointer to the chip, so a place must not be filled twice.
// Both callers check uart_at() first.
void install(uint16_t base, SerialLine line, unsigned irq) {
  auto& place = chips[base / uart::register_count] = std::make_unique<UartChip>(std::move(line), irq);
  add_device({.prepare = std::bind_front(&UartChip::prepare, place.get()),
              .service = std::bind_front(&UartChip::service, place.get())});
}

unsigned irq_of(const Variable& wiring, unsigned base, const std::vector<std::string>& words) {
  if (words.size() == 2) {
    if (const auto irq = wiring_number(words[1], 10, irq_count - 1)) return *irq;
    wiring_error(wiring.name, "the IRQ must be a number from 0 to 15");
  }
  if (base == 0x3F8 || base == 0x3E8) return 4;
  if (base == 0x2F8 || base == 0x2E8) return 3;
  wiring_error(wiring.name, "this address has no usual IRQ; expected TTY IRQ");
}

void wire_uart(const Variable& wiring) {
  const auto base = wiring_number(wiring.name.substr(std::strlen(prefix)), 16, 0xFFFF);
  if (!base || *base % uart::register_count != 0) {
    wiring_error(wiring.name, "the name must end in an I/O address in hexadecimal, a multiple of 8");
  }
  if (uart_at(*base)) wiring_error(wiring.name, "that address is wired twice");
  const auto words = wiring_words(wiring.value);
  if (words.empty() || words.size() > 2) wiring_error(wiring.name, "expected TTY [IRQ]");
  const unsigned irq = irq_of(wiring, *base, words);

  SerialLine line;
  // The line is opened before the chip is made, because the chip copies its first modem control
  // and status values from it.
  if (const int error = line.plug_into(words[0])) {
    wiring_error(wiring.name,
                 words[0] + ": " + (error == ENOTTY ? "Not a serial device" : std::strerror(error)));
  }
  install(*base, std::move(line), irq);
}

}  // namespace

void wire_uarts() {
  for (const Variable& wiring : wiring_variables(prefix)) wire_uart(wiring);
}

// The division drops the register offset: ports 0x3F8 to 0x3FF all give place 127.
UartChip* uart_at(uint16_t port) { return chips[port / uart::register_count].get(); }

std::optional<std::string> provide_uart(uint16_t base, unsigned irq) {
  if (uart_at(base)) return std::nullopt;
  install(base, SerialLine(), irq);
  char note[100];
  std::snprintf(note, sizeof note, "Nothing is plugged into the UART at %x; %s%X would wire it", base, prefix,
                base);
  return note;
}

}  // namespace pc
