#include "mirt/kernel/console/line_editor.h"

#include <cstring>
#include <string_view>

#include "mirt/kernel/console/session.h"
#include "mirt/kernel/core/bytes.h"

namespace mirt {

std::string previous_line;

namespace {

constexpr int control(char letter) { return letter & 0x1f; }
constexpr char bell = '\a';
constexpr char end_of_file = control('Z');

/// The typed characters as the screen shows them: ^Z is kept but never shown.
std::string shown(std::string_view typed) {
  std::string text;
  for (const char c : typed) {
    if (c != end_of_file) text += c == '\t' ? ' ' : c;
  }
  return text;
}

/// Echo goes to the input window of a split session, after which the cursor mark follows the text. The
/// editor always leaves the output area selected, which the display writes into.
/// A typed line shows its characters one cell each; a key in binary mode acts as the screen makes it.
void echo(session_entry& session, std::string_view typed, bool literally = true) {
  if (!session.echo) return;
  const auto show = [&] { literally ? screen_write_literally(shown(typed)) : screen_write(shown(typed)); };
  if (session.split) {
    input_window_select(session);
    show();
    screen_write("_\b");
    output_window_select(session);
  } else {
    show();
  }
}

void erase_last(session_entry& session) {
  if (session.pending.empty()) return;
  session.pending.pop_back();
  if (!session.echo) return;
  if (session.split) {
    input_window_select(session);
    screen_write(" \b\b_\b");
    output_window_select(session);
  } else {
    screen_write("\b \b");
  }
}

void erase_line(session_entry& session) {
  if (session.echo && session.split) {
    session.pending.clear();
    input_window_select(session);
    screen_clear_window();
    screen_write("_\b");
    output_window_select(session);
    return;
  }
  while (!session.pending.empty()) erase_last(session);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void erase_word(session_entry& session) {
  const std::string& line = session.pending;
  while (!line.empty() && is_blank(line.back())) erase_last(session);
  while (!line.empty() && !is_blank(line.back())) erase_last(session);
  erase_last(session);
}

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

/// The line is erased and shown again whole, as ^B and the history show it.
void show_again(session_entry& session, std::string line) {
  erase_line(session);
  session.pending = std::move(line);
  echo(session, session.pending);
}

void complete_from_previous(session_entry& session) {
  const std::string_view previous = without_line_end(previous_line);
  std::string line = session.pending;
  if (line.size() < previous.size()) line += previous.substr(line.size());
  show_again(session, std::move(line));
}

bool history_empty(const session_entry& session, int index) { return session.history[index][0] == '\0'; }

/// The entry that ^O goes back to, or -1 when the history is empty.
int older_entry(const session_entry& session) {
  if (history_empty(session, 0)) return -1;
  int index = session.history_index - 1;
  while (index >= 0 && history_empty(session, index)) --index;
  if (index < 0) {
    index = history_entries - 1;
    while (history_empty(session, index)) --index;
  }
  return index;
}

int newer_entry(const session_entry& session) {
  const int index = session.history_index + 1;
  return index >= history_entries || history_empty(session, index) ? 0 : index;
}

void recall(session_entry& session, int index) {
  session.history_index = static_cast<int16_t>(index);
  erase_line(session);
  if (history_empty(session, index)) return;
  previous_line = session.history[index].data();
  show_again(session, std::string(without_line_end(previous_line)));
}

void type(session_entry& session, int key) {
  if (session.pending.size() >= longest_typed_line) {
    screen_write({&bell, 1});
    return;
  }
  const char c = static_cast<char>(key);
  session.pending += c;
  echo(session, {&c, 1});
}

void keep(session_entry& session, const std::string& line) {
  previous_line = line;
  if (line.size() <= 1) return;
  auto& entry = session.history[session.history_index];
  const size_t length = std::min(line.size(), entry.size() - 1);
  std::memcpy(entry.data(), line.data(), length);
  entry[length] = '\0';
  session.history_index = static_cast<int16_t>((session.history_index + 1) % history_entries);
}

Packet finish(session_entry& session, int key) {
  const std::string typed = std::exchange(session.pending, {});
  session.pending_line = false;
  if (session.echo) {
    if (session.split) {
      screen_write_literally(shown(typed));
      if (!(&session == trace_session && typed.empty())) screen_write("\r\n");
      input_window_select(session);
      screen_clear_window();
      screen_write("_\b");
      output_window_select(session);
    } else if (&session != command_session) {
      screen_write("\r\n");
    } else if (!typed.empty()) {
      screen_write("\r\n");
      session.prompt_pending = 1;
    }
  }
  const std::string line = typed + static_cast<char>(session.lf_ends ? '\n' : key);
  // A line that was not shown may be a password, and is not kept.
  if (session.echo) keep(session, line);
  return buf_from_data(bytes_of(line));
}

}  // namespace

Packet line_edit_key(session_entry& session, int key) {
  if (session.mode == edit_mode::binary) {
    const char c = static_cast<char>(key);
    echo(session, {&c, 1}, false);
    return buf_from_data(bytes_of(std::string_view(&c, 1)));
  }
  if (session.mode != edit_mode::line) return {};
  session.pending_line = true;
  switch (key) {
    case control('B'): complete_from_previous(session); break;
    case '\b': erase_last(session); break;
    case '\n':
    case '\r': return finish(session, key);
    case control('O'): {
      const int index = older_entry(session);
      if (index >= 0) recall(session, index);
      break;
    }
    case control('P'): recall(session, newer_entry(session)); break;
    case control('U'): erase_line(session); break;
    case control('W'): erase_word(session); break;
    default: type(session, key);
  }
  return {};
}

void line_edit_discard(session_entry& session) {
  session.pending.clear();
  session.pending_line = false;
}

}  // namespace mirt
