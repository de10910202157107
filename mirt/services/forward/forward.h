#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/services/mailbox/mailbox.h"

/// Store-and-forward with other mailboxes: "forward.bbs" says which partner gets which areas, how to
/// reach it and when. A scan finds the partners that have mail waiting and starts a forwarding session
/// for each; a session calls the partner, proposes and sends the messages, and then takes the partner's
/// own. A partner that calls in asks for its mail with `f>`.
namespace mirt {

/// One block of "forward.bbs".
struct ForwardBlock {
  std::string partner_line;  ///< the partner's name and its time windows
  std::string name;
  std::string connect_line;
  std::vector<std::string> script;  ///< sent as they stand, without their '.'
  std::vector<std::string> areas;   ///< each an area and, maybe, a target
};

/// The blocks of "forward.bbs", in file order; none when it is missing.
std::vector<ForwardBlock> forward_file_read();

/// Whether one of the partner line's windows HHhh holds the hour; a line without windows always does.
bool forward_window_open(std::string_view partner_line, int hour);

/// From block `next` on, the next one whose window is open now: the record takes its partner's name.
/// Null at the end of the blocks.
const ForwardBlock* forward_file_scan(const std::vector<ForwardBlock>& blocks, size_t& next,
                                      mbox_session& record);

/// The first block of the partner (named ignoring case), when its window is open now.
std::optional<ForwardBlock> forward_file_open(std::string_view partner);

/// The proposal line for message `n` of the record's area, with its line end, and its subject: 0, or -1
/// when the message is not to be proposed to the record's partner. `target` stands for the recipient
/// when it is not empty; `bulletin` when the area is public.
int make_proposal_line(mbox_session& record, int n, std::string_view target, std::string& proposal,
                       std::string* subject, bool bulletin);

/// Proposes and sends every waiting message of the partner's areas; also the mailbox command `f>`. -2
/// when the link was lost. May wait.
int forward_all_areas(Args argv, mbox_session* record);

/// The body of "Mbox forwarding": calls the partner, sends its mail and takes the partner's. May wait.
void forward_session(const std::string& connect_line, const std::string& partner);

/// The periodic scan, run by the timer.
extern timer_record forward_timer;

/// The scan: starts a forwarding session for each partner that has mail waiting. May wait.
void forward_timer_fired();

/// `mbox ftimer [seconds]` and `mbox fkick`.
int forward_timer_command(Args argv);
int forward_kick_command(Args argv);

}  // namespace mirt
