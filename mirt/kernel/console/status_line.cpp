#include "mirt/kernel/console/status_line.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "mirt/kernel/console/session.h"
#include "mirt/kernel/console/session_screen.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/release.h"
#include "platform/clock.h"
#include "platform/processor.h"
#include "platform/screen.h"

namespace mirt {

screen_attribute_set screen_attributes = colour_attributes;

namespace {

constexpr uint32_t redraw_ms = 990;
constexpr int status_columns = 80;
constexpr int wake_to_redraw = 1;

/// The PC's box-drawing vertical line.
constexpr const char* bar = "\xB3";

timer_record status_timer;
Weak<process_record> status_process;

/// The two rows as one window: text runs on from the first into the second and stops at its end.
class StatusWindow {
 public:
  StatusWindow() : width_(std::min(pc::screen_size().columns, status_columns)) {}

  void set(uint8_t attribute) { attribute_ = attribute; }

  void write(std::string_view text) {
    for (const char character : text) {
      if (position_ >= status_rows * width_) return;
      pc::screen_paint(position_ / width_, position_ % width_, std::string_view(&character, 1), attribute_);
      ++position_;
    }
  }

  /// Blanks the rest of both rows, so that a shorter list leaves nothing of a longer one behind.
  void clear_rest() {
    while (position_ < status_rows * width_) write(" ");
  }

 private:
  int width_;
  int position_ = 0;
  uint8_t attribute_ = 0;
};

unsigned long ticks_to_seconds(uint32_t ticks) {
  return static_cast<unsigned long>(uint64_t{ticks} * 55 / 1000);
}

/// "  -" stopped, the whole seconds left while running, "  E" expired; then its length.
std::string timer_text(const timer_record& timer) {
  std::string text;
  switch (timer.state) {
    case TimerState::stopped: text = "  -"; break;
    case TimerState::running:
      text = strprintf("%3lu", static_cast<unsigned long>(timer_read_ms(timer) / 1000));
      break;
    case TimerState::expired: text = "  E"; break;
  }
  return text + strprintf("/%3lu", ticks_to_seconds(timer.duration));
}

std::string tcp_text(const TCB& tcb, bool data_socket) {
  std::string text;
  if (data_socket) {
    // The SYN takes a sequence number of its own on each side.
    const uint32_t received = tcb.rcv.nxt - tcb.irs;
    const uint32_t sent = tcb.snd.una - tcb.iss;
    text =
        strprintf("%sRx%8lu%sTx%8lu%sRTT ", bar, static_cast<unsigned long>(received > 0 ? received - 1 : 0),
                  bar, static_cast<unsigned long>(sent > 0 ? sent - 1 : 0), bar);
  } else {
    text = strprintf("%sBackoff%3u%sTxQ%7u%sRTT ", bar, static_cast<unsigned>(tcb.backoff), bar,
                     static_cast<unsigned>(tcb.sndcnt), bar);
  }
  return text + timer_text(tcb.timer) + bar + "   ";
}

std::string ax25_text(const AXCB& link) {
  std::string text = strprintf("%sRetries%3d%sUnack%5d%s", bar, static_cast<int>(link.retries), bar,
                               static_cast<int>(link.unack), bar);
  if (ax25_is_dama(link)) {
    const size_t head = link.send_queue.empty() ? 0 : link.send_queue.front().data.length();
    text += strprintf("DAMA-Tx%4d", static_cast<int>(head));
  } else {
    text += "T1  " + timer_text(link.t1);
  }
  return text + bar + (link.peer_busy_since != 0 ? "RNR" : "   ");
}

/// The connection that the session's field describes, and what it shows of it.
std::string connection_text(const session_entry& session) {
  const bool data = session.type == SessionType::ftp && session.client_data_socket != -1;
  const int socket = data ? session.client_data_socket : session.network.number();
  std::string text = strprintf("%s%-8s", bar, data ? "FTP-DATA" : session_type_name(session.type));
  const sock_connection connection = sock_connection_of(socket);
  if (connection.tcb) return text + tcp_text(*connection.tcb, data);
  if (connection.axcb) return text + ax25_text(*connection.axcb);
  // A socket of another transport shows no more; a raw socket, one without a block, or none, whether
  // anybody is there.
  constexpr int raw_ip = 5;
  if (connection.type != 0 && connection.type != raw_ip && connection.has_block) return text;
  return text + strprintf("%31sttended", ax25_attended ? "  A" : "Una");
}

bool is_standing(const session_entry& session) {
  return session.type == SessionType::command || session.type == SessionType::trace;
}

bool output_waiting(const session_entry& session) {
  return session.output && sock_queue_length(session.output, 1) > 0;
}

/// The product's name, or " PANIC " while the heap runs short.
void draw_product(StatusWindow& window, const screen_attribute_set& set, bool alarm) {
  if (alarm) {
    window.set(set.alarm);
    window.write(" PANIC ");
  } else {
    window.set(set.product);
    window.write(release::mirt4 ? " MIRT4 " : " MIRT  ");
  }
}

/// The current session's name, or the core left, then its connection and its recording marks.
void draw_current_session(StatusWindow& window, const session_entry* session, uint32_t core, bool alarm,
                          bool odd) {
  if (!session || is_standing(*session) || alarm) {
    window.write(strprintf(" Coreleft%7lu", static_cast<unsigned long>(core)));
  } else {
    window.write(strprintf(" %-15.15s", session->name.c_str()));
  }
  if (!session) {
    window.write(strprintf("%s%-8s%31sttended%s ", bar, "", ax25_attended ? "  A" : "Una", bar));
    return;
  }
  window.write(connection_text(*session));
  const char* const mark = session->record && odd ? "R" : session->upload && !odd ? "U" : " ";
  window.write(strprintf("%s%s", bar, mark));
}

/// The sessions that are not standing ones, numbered, in the attribute that tells of waiting output.
void draw_session_list(StatusWindow& window, const screen_attribute_set& set) {
  window.set(set.session_list);
  int number = 0;
  for (const session_entry& row : session_table()) {
    if (is_standing(row)) continue;
    ++number;
    if (row.type == SessionType::free) continue;
    window.set(output_waiting(row) ? set.waiting : set.session_list);
    window.write(
        strprintf(" %d:%s%s%s ", number, row.record ? "R:" : "", row.upload ? "U:" : "", row.name.c_str()));
  }
  window.set(set.session_list);
}

}  // namespace

void status_line_draw() {
  const NoWait drawing;
  const screen_attribute_set& set = screen_attributes;
  const std::time_t now = pc::now();
  const std::tm time = pc::local_time(now);
  // The colon of the clock and the recording marks blink with the seconds.
  const bool odd = time.tm_sec % 2 != 0;
  StatusWindow window;

  const uint32_t core = heap_core_left();
  const bool alarm = core < 2 * static_cast<uint64_t>(heap_settings.threshold);
  draw_product(window, set, alarm);
  window.set(set.status);
  draw_current_session(window, current_session, core, alarm, odd);
  // mirt4 keeps the closing line and the clock in the status line's own attribute.
  if (!release::mirt4) window.set(set.product);
  window.write(bar);
  window.write(strprintf(" %02d%c%02d ", time.tm_hour, odd ? ' ' : ':', time.tm_min));
  draw_session_list(window, set);
  window.clear_rest();
}

void status_line_tick() {
  if (pc::interrupts_enabled()) {
    proc_alert(status_process.get(), wake_to_redraw);
  } else {
    timer_start(status_timer);
  }
}

void status_line_process() {
  status_process = current_process;
  status_timer.function = status_line_tick;
  timer_set_ms(status_timer, redraw_ms);
  for (;;) {
    timer_start(status_timer);
    while (proc_wait_event(&status_timer) != wake_to_redraw) {
    }
    timer_stop(status_timer);
    status_line_draw();
  }
}

void status_timer_stop() { timer_stop(status_timer); }

void status_timer_restart() {
  if (status_process) timer_start(status_timer);
}

void print_banner() {
  out_printf("%s version %s (built %s)\n", release::mirt4 ? "MIRT4" : "MIRT", release::version_text,
             __DATE__);
  out_put_string("A packet-radio node: AX.25, TCP/IP, mailbox, mail and news.\n\n");
}

int attribute_command(Args argv) {
  const bool mono = argv.size() > 1 && !argv[1].empty() && (argv[1][0] == 'm' || argv[1][0] == 'M');
  screen_attributes = mono ? mono_attributes : colour_attributes;
  return 0;
}

}  // namespace mirt
