#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/drive.h"
#include "platform/screen.h"
#include "zorv/kernel/core/heap.h"

/// How the screen is laid out, and how sessions take turns on it. Nothing here waits.
namespace zorv {

struct session_entry;

enum class SaveKind { memory, file };

struct ScreenSettings {
  int status_lines = 3;
  SaveKind save_kind = SaveKind::memory;
  uint8_t text_colour = pc::attribute_plain;
  uint8_t servers_colour = 0x5f;
  uint8_t session_colour = 0x1f;
  uint8_t input_colour = 0x2f;
};

inline ScreenSettings screen_settings;

/// A session's windows, and their contents while another session is displayed.
struct screen_save {
  pc::Window main;
  pc::Window input;  ///< of a split session
  SaveKind kind = SaveKind::memory;
  HeapBytes memory;
  pc::File file;
};

/// The lines of a page: the rows below the status lines, but for one to prompt in.
int page_height();
int session_page_height(const session_entry& session);

size_t saved_screen_bytes();

void session_screen_alloc(session_entry& session);

/// Saves the screen as `from`'s, unless that is null, and shows `to`'s.
void session_switch_screen(session_entry* from, session_entry& to);

/// Gives the session an input area, or takes it away.
void session_set_split(session_entry& session, bool split);

/// Write to, and clear, the main window of the displayed session at once, ahead of its queued output.
void screen_write(std::string_view text);
void screen_clear();

/// Shows typed characters in the main window, one cell each.
void screen_echo(std::string_view typed);

/// Redraws the input area of the displayed session, if it is split.
void screen_show_input();

}  // namespace zorv
