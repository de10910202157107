#pragma once

#include <cstdint>

#include "mirt/kernel/command/command.h"

/// The two rows at the top of the screen: a memory alarm, the session on screen and the state of its
/// connection, the attended flag, the clock, and the client sessions with their activity marks. Also the
/// banner and the choice of colour or monochrome attributes.
///
/// This file reads the records of the layers above the kernel (TCP, AX.25, the attended setting), which
/// is what a status line is for.
namespace mirt {

/// The text attributes of the PC console that the status line and the output area use.
struct screen_attribute_set {
  uint8_t status = 0;        ///< the status line's text
  uint8_t session_list = 0;  ///< the list of client sessions
  uint8_t waiting = 0;       ///< a session with output not yet shown
  uint8_t product = 0;       ///< the product word and the clock
  uint8_t normal = 0;        ///< the output area's text
  uint8_t alarm = 0;         ///< " PANIC "
};

constexpr screen_attribute_set colour_attributes{0x30, 0x71, 0x1E, 0x47, 0x07, 0xCE};
constexpr screen_attribute_set mono_attributes{0x70, 0x70, 0xF0, 0x7F, 0x07, 0x8F};

/// Colour until `attribute mono`.
extern screen_attribute_set screen_attributes;

/// Draws the two rows once. Never waits.
void status_line_draw();

/// The "status" daemon: a redraw every 990 ms, plus the time of one tick.
void status_line_process();

/// The status timer's function: alerts the status process while interrupts are on, else only starts the
/// timer again.
void status_line_tick();

/// Around another program: the status line stands still.
void status_timer_stop();
void status_timer_restart();

/// The start-up banner, to the caller's output. May wait, as printing may.
void print_banner();

/// `attribute color|mono`: a word beginning with m or M picks the monochrome set, any other the colour
/// set.
int attribute_command(Args argv);

}  // namespace mirt
