#pragma once

#include <cstdint>
#include <string>

#include "mirt/kernel/core/packet.h"

/// The line editor of the session on screen: the line being typed, its echo, and a history of ten lines.
namespace mirt {

struct session_entry;

/// The last line entered in any session with echo on, with its line end: ^B completes the line from it.
extern std::string previous_line;

/// The longest line that can be typed; a further character rings the bell.
constexpr size_t longest_typed_line = 157;

/// Takes one key for the session. Returns the finished line with its line end, or in binary mode the key
/// itself; an empty packet while the line goes on. May wait for memory.
Packet line_edit_key(session_entry& session, int key);

/// Forgets the line being typed.
void line_edit_discard(session_entry& session);

}  // namespace mirt
