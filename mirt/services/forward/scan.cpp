// The forwarding scan: the periodic timer, or `fkick`, looks through "forward.bbs" for partners with
// mail waiting and starts a calling session for each.

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/forward/forward.h"
#include "mirt/services/forward/forward_file.h"
#include "mirt/services/forward/partner.h"

namespace mirt {

timer_record forward_timer;

namespace {

constexpr int session_stack_words = 2048;
constexpr int scan_stack_words = 2048;

/// Set while a scan runs, so that no second one starts beside it.
bool scan_running = false;

/// Whether some message of the block's areas could be proposed to its partner.
bool mail_waiting(mbox_session& scratch, const ForwardBlock& block) {
  for (const std::string& text : block.areas) {
    const auto area = area_line(text);
    if (!area) continue;
    mbox_change_area(scratch, area->area);
    const bool bulletin = is_public_area(area->area);
    for (int n = 1; n <= scratch.message_count; ++n) {
      std::string proposal;
      if (make_proposal_line(scratch, n, "", proposal, nullptr, bulletin) == 0) return true;
    }
  }
  return false;
}

void start_session(const ForwardBlock& block) {
  proc_create(release::mirt4 ? "Mbox forward" : "Mbox forwarding", session_stack_words,
              [line = block.connect_line, name = block.name] { forward_session(line, name); });
}

/// Scans "forward.bbs" with a record of its own, and starts a session for each partner with mail.
void forward_scan() {
  if (scan_running) return;
  scan_running = true;
  struct Done {
    ~Done() { scan_running = false; }
  } done;
  mbox_session* const scratch = new_mbox_session();
  if (!scratch) return;
  const RecordOwner owner{scratch};
  scratch->socket = current_process->output;
  scratch->state = mbox_state::trying;
  const std::vector<ForwardBlock> blocks = forward_file_read();
  size_t next = 0;
  while (const ForwardBlock* block = forward_file_scan(blocks, next, *scratch)) {
    if (partner_busy(*scratch, block->name, true)) continue;
    if (mail_waiting(*scratch, *block)) start_session(*block);
  }
  mail_area_update(*scratch);
}

}  // namespace

void forward_timer_fired() {
  if constexpr (!release::mirt4) timer_start(forward_timer);
  forward_scan();
  if constexpr (release::mirt4) timer_start(forward_timer);
}

int forward_timer_command(Args argv) {
  if (argv.size() < 2) {
    out_printf(release::mirt4 ? "Forward timer %lu/%lu s\n" : "Forwarding timer: %lu/%lu\n",
               static_cast<unsigned long>(timer_read_ms(forward_timer) / 1000),
               static_cast<unsigned long>(timer_duration_ms(forward_timer) / 1000));
    return 0;
  }
  // The timer process must not wait: each expiry starts the scan as a process of its own.
  forward_timer.function = [] {
    if constexpr (!release::mirt4) timer_start(forward_timer);
    // mirt4 restarts the timer once its scan has run; without a scan of its own it restarts it now.
    const bool started = !scan_running && proc_create("Mbox scan", scan_stack_words, [] {
      forward_scan();
      if constexpr (release::mirt4) timer_start(forward_timer);
    });
    if (release::mirt4 && !started) timer_start(forward_timer);
  };
  timer_set_ms(forward_timer, seconds_to_ms(static_cast<uint32_t>(string_to_long(argv[1]))));
  timer_start(forward_timer);
  return 0;
}

int forward_kick_command(Args) {
  forward_timer_fired();
  return 0;
}

}  // namespace mirt
