#pragma once

#include <cstdint>

/// The keyboard as the node reads it: a ring that a tick hook fills from the console, and the key codes
/// that the console acts on.
namespace mirt {

/// What `keyboard_get_key` returns besides the characters themselves.
namespace key {
constexpr int other = -1;  ///< an extended key that means nothing here
constexpr int f10 = -2;    ///< also the escape character
constexpr int f1 = -3;     ///< down to F8, -10
constexpr int f8 = -10;
constexpr int f9 = -13;   ///< also Alt-F10
constexpr int up = 15;    ///< the same as ^O
constexpr int down = 16;  ///< the same as ^P
constexpr int del = 127;
}  // namespace key

/// Room in the ring. When it is full, further keys wait in the console until there is room again.
constexpr int keyboard_ring_size = 256;

/// Empties the ring.
void keyboard_ring_reset();

/// Bytes held in the ring.
int keyboard_ring_count();

/// Puts one byte into the ring and wakes the reader; false when the ring is full.
bool keyboard_ring_store(uint8_t byte);

/// A tick hook: moves the keys that the console has into the ring, and wakes the reader. Never waits.
void keyboard_poll_idle();

/// The next byte of the ring. May wait.
int keyboard_read();

/// The next key, with the extended keys translated. May wait.
int keyboard_get_key();

/// The code of an extended key, from the scan code that follows its 0.
int extended_key_code(uint8_t scan_code);

}  // namespace mirt
