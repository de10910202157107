#include "mirt/kernel/pc/keyboard.h"

#include <array>

#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/core/process.h"
#include "platform/keyboard.h"

namespace mirt {
namespace {

struct KeyboardRing {
  std::array<uint8_t, keyboard_ring_size> bytes{};
  int write = 0;
  int read = 0;
  int count = 0;  ///< its address is the event that the reader waits on
};

KeyboardRing ring;

constexpr uint8_t scan_f9 = 67;
constexpr uint8_t scan_alt_f10 = 113;

}  // namespace

void keyboard_ring_reset() { ring = {}; }

int keyboard_ring_count() { return ring.count; }

namespace {

void store(uint8_t byte) {
  ring.bytes[static_cast<size_t>(ring.write)] = byte;
  ring.write = (ring.write + 1) % keyboard_ring_size;
  ++ring.count;
}

}  // namespace

bool keyboard_ring_store(uint8_t byte) {
  if (ring.count >= keyboard_ring_size) return false;
  store(byte);
  proc_signal_event(&ring.count);
  return true;
}

// What does not fit stays in the console until the reader has made room.
void keyboard_poll_idle() {
  bool stored = false;
  while (ring.count < keyboard_ring_size) {
    const int byte = dos_console_read();
    if (byte < 0) break;
    store(static_cast<uint8_t>(byte));
    stored = true;
  }
  if (stored) proc_signal_event(&ring.count);
}

int keyboard_read() {
  while (ring.count == 0) proc_wait_event(&ring.count);
  --ring.count;
  const uint8_t byte = ring.bytes[static_cast<size_t>(ring.read)];
  ring.read = (ring.read + 1) % keyboard_ring_size;
  return byte;
}

int extended_key_code(uint8_t scan_code) {
  if (scan_code >= pc::scan::f1 && scan_code < pc::scan::f1 + 8) return 56 - scan_code;
  switch (scan_code) {
    case pc::scan::nul: return 0;
    case scan_f9:
    case scan_alt_f10: return key::f9;
    case pc::scan::f10: return key::f10;
    case pc::scan::up: return key::up;
    case pc::scan::down: return key::down;
    case pc::scan::del: return key::del;
    default: return key::other;
  }
}

int keyboard_get_key() {
  const int byte = keyboard_read();
  return byte != 0 ? byte : extended_key_code(static_cast<uint8_t>(keyboard_read()));
}

}  // namespace mirt
