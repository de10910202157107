#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zorv/kernel/core/socket_handle.h"

/// Store-and-forward between mailboxes: what its files share. The link to the partner is the running
/// process's input and output, and everything here may wait.
namespace zorv {

struct mbox_session;

/// Prints on the console, when `mbox trace` is on.
[[gnu::format(printf, 1, 2)]] void forward_trace(const char* format, ...);

/// Flushes the output, and reads a line with its line end. Nothing when the link has ended.
std::optional<std::string> read_partner_line();

bool is_prompt(std::string_view line);

/// False when the link ends first.
bool await_prompt();

/// Opens a link as the control file's connect line says. None on failure.
Socket forward_connect(std::string_view connect_line);

/// Offers the partner all that waits for it. False when the link is lost, or must not be used any more.
bool forward_all_areas(mbox_session& session);

/// The body of the process that calls a partner.
void forward_session(const std::string& partner, const std::string& connect_line);

}  // namespace zorv
