/*
 * Formats TCP control blocks as text and prints them: one block in full, a summary table, or a
 * view of byte counts or timers. The two tables work in two passes: a walk over the block list
 * fills a Row for each block shown, and printing then uses the rows alone, so blocks may come and
 * go meanwhile. Helpers that take a TCB must therefore run before anything that waits, and
 * endpoint_text after them. Both tables stop at the first row whose output call returns a negative
 * number.
 */
#include "zorv/net/tcp/display.h"

#include <algorithm>

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/tcp/engine.h"

// Turning an address into a name may wait, like printing. So all that comes from a block is put into
// text first, and the addresses last.
namespace zorv {
namespace {

/// The largest number that a column of the timers view holds.
constexpr uint32_t four_digits = 9999;

/// May wait.
std::string endpoint_text(Endpoint end) { return format_socket(end.address, end.port); }

// The Queue column is `sndcnt`, which counts an unacknowledged SYN or FIN as one each, so it can
// exceed the bytes held in `sndq`.
std::string send_line(const TCB& tcb) {
  return strprintf("Send:%9x%9x%9x%7u%6u%6u%6u%5u%6u%11u\n", tcb.iss.value, tcb.snd.una.value,
                   tcb.snd.nxt.value, tcb.resent, tcb.cwind, tcb.ssthresh, tcb.snd.wnd, tcb.mss, tcb.sndcnt,
                   tcp_queue_lengths(tcb).sent);
}

// The blanks of 9, 12 and 5 characters stand under Unack, CWind with Thrsh, and MSS, which have no
// value here, so the other numbers stay under the headings shared with send_line.
std::string receive_line(const TCB& tcb) {
  return strprintf("Recv:%9x%9s%9x%7u%12s%6u%5s%6u%11u\n", tcb.irs.value, "", tcb.rcv.nxt.value, tcb.rerecv,
                   "", tcb.rcv.wnd, "", tcb.rcvcnt(), tcp_queue_lengths(tcb).received);
}

std::string resequencing_lines(const TCB& tcb) {
  std::string text = tcb.reseq.empty() ? "" : "Reassembly queue:\n";
  for (const reseq_entry& held : tcb.reseq) {
    text += strprintf("  seq x%x %zu bytes\n", held->header.seq.value, held->data.length());
  }
  return text;
}

std::string timer_line(const TCB& tcb) {
  std::string text;
  if (tcb.backoff > 0) text += strprintf("Backoff %d ", tcb.backoff);
  if (tcb.retran) text += "Retrying ";
  switch (tcb.timer.state) {
    case TimerState::stopped: text += "Timer stopped "; break;
    case TimerState::expired: text += "Timer expired "; break;
    case TimerState::running:
      text += strprintf("Timer running (%u/%u ms) ", timer_read_ms(tcb.timer), timer_duration_ms(tcb.timer));
      break;
  }
  return text + strprintf("SRTT %u ms Mean dev %u ms\n", tcb.srtt, tcb.mdev);
}

std::string bytes_columns(const TCB& tcb) {
  const TcpTotals totals = tcp_queue_lengths(tcb);
  return strprintf("%10u %7u %10u %7u", totals.sent, tcb.resent, totals.received, tcb.rerecv);
}

std::string timer_column(const timer_record& timer) {
  if (timer.state == TimerState::stopped) return "      Stopped";
  if (timer.state == TimerState::expired) return "      Expired";
  const uint32_t left = timer_read_ms(timer);
  const uint32_t duration = timer_duration_ms(timer);
  // The duration picks the unit for both figures: 4500 ms left of 12000 prints as (4/12)s, since
  // the division drops the remainder.
  if (duration <= four_digits) return strprintf(" Run (%u/%u)ms", left, duration);
  if (left / 1000 > four_digits) return " Run (>9999/9999)s";
  return strprintf(" Run (%u/%u)s", left / 1000, duration / 1000);
}

// 9999 gives "9999ms", 10000 gives "10s" after padding, and from 10000000 on the column shows
// ">9999s".
std::string srtt_column(uint32_t srtt) {
  if (srtt <= four_digits) return strprintf("%4ums", srtt);
  return srtt / 1000 > four_digits ? ">9999s" : strprintf("%4us", srtt / 1000);
}

std::string timers_columns(const TCB& tcb) {
  const std::string timing =
      strprintf(" %4d%s%s", tcb.backoff, tcb.retran ? " Retry " : "  Try  ", timer_column(tcb.timer).c_str());
  // Padding and cutting to 31 characters keeps SRTT in its column. With a four-digit backoff and
  // four-digit milliseconds the text takes 5 + 7 + 18 = 30, so it still fits.
  return strprintf("%-31.31s%s", timing.c_str(), srtt_column(tcb.srtt).c_str());
}

/// What a table shows of a block.
struct Row {
  tcp_connection conn;
  std::string state;
  std::string numbers;
};

/// May wait.
std::string view_line(const Row& row) {
  const std::string local = endpoint_text(row.conn.local);
  // Keeps the local port together with its colon. The text must contain a colon, because substr
  // throws when find returns npos.
  const std::string name = endpoint_text(row.conn.remote) + local.substr(local.find(':')) + '/' + row.state;
  return strprintf("%-37.37s%s\n", name.c_str(), row.numbers.c_str());
}

}  // namespace

void show_tcp_control_block(const TCB& tcb) {
  const tcp_connection conn = tcb.conn;
  const char* state = tcp_state_name(tcb.state);
  const std::string details =
      "      Init seq    Unack     Next Resent CWind Thrsh  Wind  MSS Queue      Total\n" + send_line(tcb) +
      receive_line(tcb) + resequencing_lines(tcb) + timer_line(tcb);
  out_printf("Local: %s Remote: %s State: %s\n", endpoint_text(conn.local).c_str(),
             endpoint_text(conn.remote).c_str(), state);
  out_put_string(details);
}

void show_tcp_summary(bool with_listeners) {
  std::vector<Row> rows;
  for (const auto& tcb : tcp_blocks()) {
    const bool listens = tcb->state == TcpState::listen;
    if (listens && !with_listeners) continue;
    rows.push_back({.conn = tcb->conn,
                    .state = std::string(tcp_state_name(tcb->state)) + (listens && tcb->clone ? " (S)" : ""),
                    .numbers = strprintf("%4.4x%6u%6u  ", tcb->handle, tcb->rcvcnt(), tcb->sndcnt)});
  }
  out_put_string(mib_table_text(tcp_mib.rows));
  out_put_string("&TCB Rcv-Q Snd-Q  Local socket           Remote socket          State\n");
  for (const Row& row : rows) {
    if (out_printf("%s%-23s%-23s%s\n", row.numbers.c_str(), endpoint_text(row.conn.local).c_str(),
                   endpoint_text(row.conn.remote).c_str(), row.state.c_str()) < 0) {
      break;
    }
  }
}

void show_tcp_view(TcpView view) {
  std::vector<Row> rows;
  for (const auto& tcb : tcp_blocks()) {
    if (tcb->state == TcpState::listen) continue;
    const std::string columns = view == TcpView::bytes ? bytes_columns(*tcb) : timers_columns(*tcb);
    rows.push_back({tcb->conn, tcp_state_name(tcb->state), strprintf(" %4x", tcb->handle) + columns});
  }
  if (rows.empty()) return;

  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const Row& row : rows) lines.push_back(view_line(row));
  // The names are resolved by now, so the order is that of the text, not of the numbers: on one
  // host, remote port 1000 comes before port 23.
  std::sort(lines.begin(), lines.end());

  out_put_string(view == TcpView::bytes
                     ? "                                               Send  Send       Receive Receive\n"
                       "Remote Socket:Port:Local Port/State   &TCB     Bytes Retries      Bytes Retries\n"
                     : "Remote Socket:Port:Local Port/State   &TCB Boff State      Timer          SRTT\n");
  for (const std::string& line : lines) {
    if (out_put_string(line) < 0) break;
  }
}

}  // namespace zorv
