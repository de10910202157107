// The forward server decides whom to call. Each call is a process of its own.

#include <algorithm>
#include <set>

#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/forward/commands.h"
#include "zorv/services/forward/control_file.h"
#include "zorv/services/forward/forward.h"
#include "zorv/services/forward/proposal.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/store/index.h"

namespace zorv {
namespace {

constexpr int session_stack_words = 2048;
constexpr int stop_alert = 1;

Weak<process_record> server;
// Both a flag and, by its address, the event that the server sleeps on. The flag holds a request
// made during a pass, when the server is not waiting for the event.
bool pass_wanted = false;
std::string kicked_system;  ///< until its pass has ended

void request_pass() {
  pass_wanted = true;
  proc_signal_event(&pass_wanted);
}

// Restarts itself for the next period. It signals without setting pass_wanted, so a tick leaves
// nothing behind for the loop's test of the flag.
timer_record forward_timer([] {
  proc_signal_event(&pass_wanted);
  timer_start(forward_timer);
});

// The pass's scratch session bears the name of the partner being checked, so it must be left out;
// otherwise every partner would look connected.
bool is_connected(std::string_view name, const mbox_session& own) {
  const auto sessions = mbox_sessions();
  return std::any_of(sessions.begin(), sessions.end(), [&](const Weak<mbox_session>& session) {
    return session != &own && equal_nocase(session->name, name);
  });
}

/// The position of the first message that waits for the partner, or 0.
int first_waiting(std::string_view area, std::string_view partner) {
  const bool public_area = is_public_area(area);
  IndexReader index(area);
  // Positions count from 1 and include messages that do not wait, which leaves 0 free to mean
  // none.
  for (int n = 1; const auto record = index.next(); ++n) {
    if (waits_for_partner(*record, partner, public_area)) return n;
    proc_yield();
  }
  return 0;
}

// One waiting message is reason enough to call, so the search stops there. The process that calls
// goes through all the areas itself.
bool has_waiting_mail(const Partner& partner) {
  forward_trace("fwd: %s - checking for messages\n", partner.name.c_str());
  for (const ForwardedArea& area : partner.areas) {
    const int n = first_waiting(area.name, partner.name);
    if (n == 0) continue;
    const std::string note =
        strprintf("fwd: starting %s (%s,#%d)", partner.name.c_str(), area.name.c_str(), n);
    forward_trace("%s\n", note.c_str());
    if (mailbox_settings.trace) log_event(-1, "%s", note.c_str());
    return true;
  }
  return false;
}

bool should_call(const Partner& partner, const mbox_session& own) {
  const char* name = partner.name.c_str();
  if (is_connected(partner.name, own)) {
    forward_trace("fwd: %s is connected or already trying\n", name);
    return false;
  }
  if (heap_is_low()) {
    forward_trace("fwd: forwarding to %s skipped due to low memory\n", name);
    return false;
  }
  if (partner.polled) forward_trace("fwd: polling %s\n", name);
  // A polled partner is called even with nothing to send, as it may have mail for us, and the
  // indexes are then not searched.
  return partner.polled || has_waiting_mail(partner);
}

/// The operator asks for a poll by typing the name in capitals. A call's first character may be a digit.
bool asks_for_poll(std::string_view name) {
  // "Bravo" and "4Xabc" ask for a poll, "bravo" does not.
  const std::string_view start = name.substr(0, 2);
  return std::any_of(start.begin(), start.end(), is_upper);
}

// Goes through the control file once and starts a process for each partner worth calling. An empty
// name means all partners; otherwise other names are passed over.
void forward_pass(const std::string& kicked) {
  forward_trace("mbox: fwd started\n");
  const auto scratch = new_mbox_session();
  if (!scratch) return forward_trace("fwd: no new mbox\n");
  scratch->state = MailboxState::attempting_forward;

  std::set<std::string> called;
  for (Partner& partner : read_forward_file()) {
    if (!partner.open || starts_with_nocase(partner.connect_line, "skip")) continue;
    if (!kicked.empty()) {
      if (!equal_nocase(partner.name, kicked)) continue;
      // The typed name overrides the file: "bravo" in small letters calls only if mail waits, even
      // when the block has a P.
      partner.polled = asks_for_poll(kicked);
    }
    scratch->name = partner.name;
    // A name may have several open blocks. It is entered only once a call is due, so a block
    // without waiting mail does not keep a later one from being tried, yet no partner is called
    // twice in a pass.
    if (called.contains(to_lower(partner.name)) || !should_call(partner, *scratch)) continue;
    called.insert(to_lower(partner.name));
    // The name and the connect line are captured as copies, because the list they come from may be
    // gone before the new process runs.
    proc_create("Mbox forwarding", session_stack_words,
                [name = partner.name, line = partner.connect_line] { forward_session(name, line); });
  }
}

}  // namespace

// The process that runs this command becomes the server, and stays in the loop until it is woken
// by something other than a signal. A second start returns at once.
int forward_start_command(Args) {
  if (server) return 0;
  server = current_process;
  proc_signal_event(current_process);
  timer_start(forward_timer);

  // The flag is tested first, so a request that came during the last pass is served without
  // waiting.
  while (pass_wanted || proc_wait_event(&pass_wanted) == wake::signal) {
    // Cleared before the pass; cleared after it, a request made meanwhile would be lost.
    pass_wanted = false;
    const std::string kicked = kicked_system;
    if (heap_is_low()) {
      forward_trace("fwd: forwarding skipped due to low memory\n");
    } else {
      forward_pass(kicked);
    }
    // Clears only a name that this pass has served. If "bravo" is kicked during an unnamed pass,
    // kicked is empty here and the name stays for the next round.
    if (!kicked.empty()) kicked_system.clear();
  }
  server = nullptr;
  pass_wanted = false;
  kicked_system.clear();
  return 0;
}

int forward_stop_command(Args argv) {
  timer_stop(forward_timer);
  const int alerts = argv.size() > 1 ? parse_decimal(argv[1]) : 1;
  // Ends as soon as the server has gone. A count of 0 stops the timer but leaves the server
  // running.
  for (int i = 0; i < alerts && server; ++i) {
    proc_alert(server.get(), stop_alert);
    proc_yield();
  }
  // The yields above may have let a newly started server start the timer again.
  timer_stop(forward_timer);
  return 0;
}

int mbox_timer_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("Forwarding timer: %lu/%lu server %s.\n", timer_read_ms(forward_timer) / 1000UL,
               timer_duration_ms(forward_timer) / 1000UL, server ? "started" : "stopped");
    return 0;
  }
  const auto seconds = static_cast<uint32_t>(parse_decimal(argv[1]));
  // The period is kept even when no server runs, and applies once one starts the timer.
  timer_set_ms(forward_timer, seconds_to_ms(seconds));
  proc_yield();  // a server that the line before has started may not have run yet
  if (server) {
    timer_start(forward_timer);
  } else if (seconds != 0) {
    out_printf("Warning: forward server not started.\n");
  }
  return 0;
}

int mbox_kick_command(Args argv) {
  if (!server) {
    out_printf("Forward server not started\n");
    return 1;
  }
  if (argv.size() > 1) {
    // A name stays here until its pass has ended, so a second named kick must wait. A kick without
    // a name is still accepted, and does not disturb the stored one.
    if (!kicked_system.empty()) {
      out_printf("busy - try later\n");
      return 1;
    }
    kicked_system = argv[1];
  }
  // Comes after the name is stored, so that the pass it starts will find it.
  request_pass();
  return 0;
}

}  // namespace zorv
