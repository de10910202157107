/*
 * Turns keys into input for a session, with line_edit_key() as the way in. In line mode a key
 * edits session.line and nothing comes back until Enter, when finish() hands over the line and
 * empties it. Outside line mode each key is returned at once. Edits are built from append() and
 * erase_character(), which keep the screen in step with the line.
 */
#include "zorv/kernel/console/line_editor.h"

#include "zorv/kernel/console/history.h"
#include "zorv/kernel/console/keyboard.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr size_t longest_line = 254;

// Maps a letter to its control code: 'B' is 0x42, which gives 2.
constexpr int control(char letter) { return letter & 0x1f; }
constexpr int delete_key = 127;

/// For Ctrl-B, in whichever session.
std::string previous_line;

/// A split session's input area is redrawn whole instead.
bool echoes_in_place(const session_entry& session) { return session.echo && !session.split; }

void echo(std::string_view typed) {
  for (const char c : typed) {
    if (c != control('Z')) screen_echo({&c, 1});
  }
}

// Cuts the text to the room left. The line must not already be longer than longest_line, or the
// unsigned subtraction would wrap.
void append(session_entry& session, std::string_view text) {
  text = text.substr(0, longest_line - session.line.size());
  session.line += text;
  if (echoes_in_place(session)) echo(text);
}

void type(session_entry& session, char c) {
  if (session.line.size() < longest_line) {
    append(session, {&c, 1});
  } else if (session.echo) {
    screen_write("\a");
  }
}

void erase_character(session_entry& session) {
  if (session.line.empty()) return;
  // Ctrl-Z is kept in the line but not echoed, so erasing it must not move the cursor.
  if (echoes_in_place(session) && session.line.back() != control('Z')) screen_write("\b \b");
  session.line.pop_back();
}

void erase_word(session_entry& session) {
  const std::string& line = session.line;
  while (!line.empty() && is_blank(line.back())) erase_character(session);
  while (!line.empty() && !is_blank(line.back())) erase_character(session);
  // Also removes the blank before the word: "ls foo" becomes "ls".
  erase_character(session);
}

void replace_line(session_entry& session, std::string_view text) {
  while (!session.line.empty()) erase_character(session);
  append(session, text);
}

void complete_from_previous(session_entry& session) {
  // Goes by position, not content: "ab" after "hello" becomes "abllo".
  if (session.line.size() < previous_line.size()) append(session, previous_line.substr(session.line.size()));
}

void reprint(const session_entry& session) {
  if (!echoes_in_place(session)) return;
  screen_write("^R\r\n");
  echo(session.line);
}

std::string finish(session_entry& session) {
  if (session.echo) {
    // In a split session the line was not echoed while it was typed, so it is shown whole now.
    if (session.split) echo(session.line);
    screen_write("\r\n");
    // A line that was not shown may be a password.
    previous_line = session.line;
  }
  return std::exchange(session.line, {}) + '\n';
}

std::optional<std::string> edit(session_entry& session, int pressed) {
  switch (pressed) {
    case '\r':
    case '\n': return finish(session);
    case '\b':
    case delete_key: erase_character(session); break;
    case control('B'): complete_from_previous(session); break;
    case control('R'): reprint(session); break;
    case control('U'): replace_line(session, ""); break;
    case control('W'): erase_word(session); break;
    case key::history_older:
    case key::history_newer:
      if (const auto line = pressed == key::history_older ? history_older() : history_newer()) {
        replace_line(session, *line);
      }
      break;
    default: type(session, static_cast<char>(pressed));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> line_edit_key(session_entry& session, int key) {
  if (!session.line_mode) {
    const std::string typed(1, static_cast<char>(key));
    if (session.echo) screen_write(typed);
    return typed;
  }
  auto line = edit(session, key);
  screen_show_input();
  return line;
}

}  // namespace zorv
