#pragma once

#include <cstddef>
#include <string_view>

#include "mirt/kernel/core/heap.h"
#include "platform/screen.h"

/// How the sessions share the screen. The two top rows belong to the status line; below them is the
/// output area, and a split session types in the two bottom rows. Nothing here waits.
namespace mirt {

struct session_entry;

/// The rows of the status line, above every session's output.
constexpr int status_rows = 2;
constexpr int input_window_rows = 2;

/// A session's windows, each with its own cursor, and the text of its screen while it is off screen.
struct screen_save {
  pc::Window output;
  pc::Window input;
  HeapBytes text;
};

/// Lays out the session's windows on an empty screen. Nothing for null.
void session_screen_alloc(session_entry* session);

/// Forgets the saved text.
void session_screen_free(session_entry* session);

/// Saves the screen as `from`'s and shows `to`'s; either may be null. Wakes the display, which then
/// serves the session that is on screen.
void session_switch_screen(session_entry* from, session_entry* to);

/// Saved screens cannot be moved to better places in this memory, so this does nothing.
void session_screens_compact(size_t bytes);

/// Where the console's text goes: the output area of the session on screen, or its input window.
void input_window_select(session_entry& session);
void output_window_select(session_entry& session);

/// Writes into the window selected now, and puts the cursor after the text.
void screen_write(std::string_view text);

/// Writes the characters as they are, one cell each, control characters too.
void screen_write_literally(std::string_view text);

/// Clears the window selected now.
void screen_clear_window();

}  // namespace mirt
