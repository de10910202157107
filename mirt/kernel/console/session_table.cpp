#include "mirt/kernel/console/session.h"
#include "platform/screen.h"

namespace mirt {
namespace {

std::array<session_entry, session_rows> table;

}  // namespace

const char* const session_type_names[15] = {"",     "Telnet",  "FTP",     "AX25",  "Finger",
                                            "Ping", "NET/ROM", "Command", "More",  "Hopcheck",
                                            "Tip",  "PPP PAP", "Trace",   "RawIF", "Rlogin"};

const char* session_type_name(SessionType type) {
  const auto index = static_cast<size_t>(type);
  return index < std::size(session_type_names) ? session_type_names[index] : "";
}

session_entry* command_session = nullptr;
session_entry* trace_session = nullptr;
session_entry* current_session = nullptr;
session_entry* previous_session = nullptr;

std::span<session_entry, session_rows> session_table() { return table; }

int session_number(const session_entry& session) { return static_cast<int>(&session - table.data()) - 1; }

int current_session_output() { return current_session ? current_session->output.number() : -1; }

int session_page_rows(const session_entry& session) {
  return pc::screen_size().rows - (session.split ? 5 : 3);
}

}  // namespace mirt
