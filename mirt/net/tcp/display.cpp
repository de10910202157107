// What the tcp commands show: the list of connections, and the detail of one.

#include "mirt/net/tcp/display.h"

#include <string>
#include <vector>

#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/tcp/engine.h"

namespace mirt {
namespace {

using enum TcpState;

/// A record as the list shows it, copied before anything is shown.
struct ListRow {
  uint32_t handle;
  uint32_t rcvcnt, sndcnt;
  internet_socket local, remote;
  TcpState state;
  bool server;
};

std::string list_line(const ListRow& row) {
  return strprintf("%8lx%6u%6u  ", static_cast<unsigned long>(row.handle), static_cast<unsigned>(row.rcvcnt),
                   static_cast<unsigned>(row.sndcnt)) +
         strprintf("%-23s", format_socket(row.local).c_str()) +
         strprintf("%-23s%-s", format_socket(row.remote).c_str(), tcp_state_name(row.state)) +
         (row.server ? " (S)" : "") + "\n";
}

/// What the byte totals leave out: the SYN and FIN that each side has sent by this state.
struct Discount {
  long sent, received;
};
Discount discount_of(TcpState state) {
  switch (state) {
    case established:
    case fin_wait_1: return {1, 1};
    case fin_wait_2: return {2, 1};
    case time_wait: return {2, 2};
    case close_wait:
    case last_ack:
    case closing: return {1, 2};
    default: return {0, 0};
  }
}

unsigned long ul(auto value) { return static_cast<unsigned long>(value); }

/// The data bytes that each side has sent: the sequence numbers used, less the SYN and FIN among them.
struct ByteTotals {
  unsigned long sent, received;
};
ByteTotals byte_totals(const TCB& tcb) {
  const uint32_t raw_sent = tcb.snd.nxt - tcb.iss;
  const uint32_t raw_received = tcb.rcv.nxt - tcb.irs;
  if (tcb.state == listen || tcb.state == syn_sent) return {0, 0};
  // Our SYN is all that has gone; theirs is left out.
  if (tcb.state == syn_received) return {0, (raw_received - 1) & 0xffffffff};
  if (tcb.state == closed) return {raw_sent, raw_received};
  const Discount discount = discount_of(tcb.state);
  return {(raw_sent - static_cast<unsigned long>(discount.sent)) & 0xffffffff,
          (raw_received - static_cast<unsigned long>(discount.received)) & 0xffffffff};
}

/// The state, then the send and receive sides as a table under its heading.
std::string sequence_table_text(const TCB& tcb) {
  const ByteTotals totals = byte_totals(tcb);
  std::string text = strprintf(
      " State: %s\n      Init seq    Unack     Next Resent CWind Thrsh  Wind  MSS Queue      Total\n",
      tcp_state_name(tcb.state));
  text += strprintf("Send:%9lx%9lx%9lx", ul(tcb.iss.value), ul(tcb.snd.una.value), ul(tcb.snd.nxt.value));
  text += strprintf("%7lu%6u%6u", ul(tcb.resent), unsigned{tcb.cwind}, unsigned{tcb.ssthresh});
  text += strprintf("%6u%5u%6u%11lu\n", unsigned{tcb.snd.wnd}, unsigned{tcb.mss},
                    static_cast<unsigned>(tcb.sndcnt), totals.sent);
  text += strprintf("Recv:%9lx%18lx%7lu", ul(tcb.irs.value), ul(tcb.rcv.nxt.value), ul(tcb.rerecv));
  text +=
      strprintf("%18u%11u%11lu\n", unsigned{tcb.rcv.wnd}, static_cast<unsigned>(tcb.rcvcnt), totals.received);
  return text;
}

/// The retransmission timer's line, with the round-trip estimates.
std::string timer_text(const TCB& tcb) {
  std::string text;
  if (tcb.backoff > 0) text += strprintf("Backoff %u ", unsigned{tcb.backoff});
  if (tcb.retran) text += "Retrying ";
  text += "Timer ";
  switch (tcb.timer.state) {
    case TimerState::stopped: text += "-"; break;
    case TimerState::running: text += strprintf("%lu", ul(timer_read_ms(tcb.timer))); break;
    case TimerState::expired: text += "E"; break;
  }
  text += strprintf("/%lu ms SRTT %ld ms Mean dev %ld ms\n", ul(tcb.timer.duration * ms_per_tick),
                    static_cast<long>(tcb.srtt), static_cast<long>(tcb.mdev));
  return text;
}

/// The segments held for reassembly, one line each under a heading; none without them.
std::vector<std::string> reassembly_lines(const TCB& tcb) {
  std::vector<std::string> lines;
  if (tcb.reseq.empty()) return lines;
  lines.emplace_back("Reassembly queue:\n");
  for (const auto& node : tcb.reseq)
    lines.push_back(strprintf("  seq x%lx %u bytes\n", ul(node->header.seq.value), unsigned{node->length}));
  return lines;
}

}  // namespace

int tcp_listing() {
  std::vector<ListRow> rows;
  for (const TCB* tcb = tcb_list; tcb; tcb = tcb->next) {
    rows.push_back({tcp_handle(*tcb), tcb->rcvcnt, tcb->sndcnt, tcb->conn.local, tcb->conn.remote, tcb->state,
                    tcb->clone && tcb->state == listen});
  }
  if (out_put_string(mib_table_text(tcp_mib.rows, "tcp")) < 0) return 0;
  if (out_put_string("&TCB     Rcv-Q Snd-Q  Local socket           Remote socket          State\n") < 0)
    return 0;
  for (const ListRow& row : rows) {
    if (out_put_string(list_line(row)) < 0) break;
  }
  return 0;
}

void show_tcp_control_block(const TCB& tcb) {
  // All is taken from the record before the first line goes: output may wait, and the record go.
  const std::string rest = sequence_table_text(tcb) + timer_text(tcb);
  const std::vector<std::string> held = reassembly_lines(tcb);
  const tcp_connection conn = tcb.conn;
  std::string text = strprintf("Local %s", format_socket(conn.local).c_str());
  text += strprintf(" Remote %s", format_socket(conn.remote).c_str());
  if (out_put_string(text + rest) < 0) return;
  for (const std::string& line : held) {
    if (out_put_string(line) < 0) break;
  }
}

}  // namespace mirt
