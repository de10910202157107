// `ax25 status`: the list of links, and the detail of one.

#include <cstdlib>
#include <ctime>

#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/pc/irq.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/commands.h"
#include "platform/clock.h"

namespace mirt {
namespace {

std::string call_text(const uint8_t* address) {
  return ax25_addr_to_text(Bytes(address, ax25_address_length));
}

std::string timer_text(const timer_record& timer, bool shown) {
  return timer_running(timer) && shown ? strprintf("%ld", static_cast<long>(timer_read_ms(timer) / 1000))
                                       : "-";
}

long seconds_of(const timer_record& timer) { return static_cast<long>(timer_duration_ms(timer) / 1000); }

std::string seq_line(int seq, size_t bytes) {
  return strprintf("           Seq %3d: %3d bytes\n", seq, static_cast<int>(bytes));
}

/// The path, the state and the flags, up to the peer's busy time.
std::string link_state_text(const AXCB& link) {
  const char* const iface_name = link.interface ? link.interface->name.c_str() : "???";
  auto yes = [](bool flag) { return flag ? "Yes" : "No"; };
  std::string text = strprintf("Path: %s\nIface: %s  State: %s  DAMA: %s\n", ax25_path_text(link).c_str(),
                               iface_name, ax25_state_name(link.state), yes(link.dama));
  text += strprintf("Closed: %-5sPolling: %-5sREJsent: %-5sRNRsent: %-6sRNRrecv: ", yes(link.closed),
                    yes(link.polling), yes(link.rej_sent), yes(link.rnr_sent));
  text += link.peer_busy_since != 0
              ? strprintf("%ld sec",
                          static_cast<long>(pc::now() - static_cast<std::time_t>(link.peer_busy_since)))
              : std::string("No");
  return text;
}

/// The window, the round trip and the timers; T6 only where DAMA is built in.
std::string link_timers_text(const AXCB& link) {
  std::string text = strprintf(
      "\nCWind: %-6dRetry: %-7dUnack: %-7dSRT: %2ld sec    Mdev: %2ld sec\nT1: ", link.window, link.retries,
      link.unack, static_cast<long>(link.srt / 1000), static_cast<long>(link.mdev / 1000));
  text += timer_text(link.t1, true) + strprintf("/%ld sec  T2: ", seconds_of(link.t1));
  text += timer_text(link.t2, true) + strprintf("/%ld sec  T3: ", seconds_of(link.t2));
  text += timer_text(link.t3, true) + strprintf("/%ld sec  T4: ", seconds_of(link.t3));
  text += timer_text(link.t4, true) + strprintf("/%ld sec  T5: ", seconds_of(link.t4));
  if (!ax25_has_dama()) {
    text += timer_text(link.t5, true) + strprintf("/%ld sec\n", seconds_of(link.t5));
  } else {
    text += timer_text(link.t5, true) + strprintf("/%ld sec\nT6: ", seconds_of(link.t5));
    text += timer_text(link.t6, link.dama) + strprintf("/%ld sec\n", seconds_of(link.t6));
  }
  return text;
}

/// The queues that hold anything: received, waiting for reassembly, to send and to resend.
std::string link_queues_text(const AXCB& link) {
  std::string text;
  if (link.receive_count != 0) text += strprintf("Rcv queue: %d\n", static_cast<int>(link.receive_count));
  std::string held;
  for (int step = 1; step < 8; ++step) {
    const int seq = (link.vr + step) % 8;
    if (link.slots[seq]) held += seq_line(seq, link.slots[seq].length());
  }
  if (!held.empty()) text += "Reassembly queue:\n" + held;
  if (const size_t waiting = ax25_send_queue_bytes(link); waiting != 0) {
    text += strprintf("Snd queue: %d\n", static_cast<int>(waiting));
  }
  if (!link.resend_queue.empty()) {
    text += "Resend queue:\n";
    int seq = (link.vs - link.unack + 8) % 8;
    for (const Packet& frame : link.resend_queue) {
      text += seq_line(seq, frame.length());
      seq = (seq + 1) % 8;
    }
  }
  return text;
}

std::string link_detail(const AXCB& link) {
  return link_state_text(link) + link_timers_text(link) + link_queues_text(link);
}

size_t first_chain_bytes(const Ax25Pieces& queue) { return queue.empty() ? 0 : queue.front().data.length(); }

}  // namespace

int ax25_status_command(Args argv) {
  // The text is made before any of it is printed: a link may go while the output waits.
  std::string text;
  if (argv.size() < 2) {
    text = "&AXCB    Rcv-Q Snd-Q  Local     Remote    Iface     State\n";
    for (const AXCB* link = ax25_cb_list; link; link = link->next) {
      if (link->state == Ax25State::listen) {
        text += strprintf("%8lx%54s\n", static_cast<unsigned long>(ptr_to_long(link)), "Listen (S)");
        continue;
      }
      text +=
          strprintf("%8lx%6d%6d  %-10s", static_cast<unsigned long>(ptr_to_long(link)),
                    static_cast<int>(first_chain_bytes(link->receive_queue)),
                    static_cast<int>(first_chain_bytes(link->send_queue)), call_text(link->local()).c_str());
      text +=
          strprintf("%-10s%-10s%s\n", call_text(link->remote()).c_str(),
                    link->interface ? link->interface->name.c_str() : "???", ax25_state_name(link->state));
    }
  } else {
    const AXCB* const link = ax25_typed_block(argv[1], true);
    if (!link) return 1;
    if (link->state == Ax25State::listen) return 0;
    text = strprintf("&AXCB %lx  &Peer %lx\n", static_cast<unsigned long>(ptr_to_long(link)),
                     static_cast<unsigned long>(link->peer ? ptr_to_long(link->peer) : 0));
    text += link_detail(*link);
  }
  out_printf("%s", text.c_str());
  return 0;
}

std::string ax25_path_text(const AXCB& link) {
  if (link.path.length == 0) return "";
  std::string text;
  const iface* const interface = link.interface.get();
  if (!interface || !ax25_addr_equal(link.local(), ax25_iface_call(*interface))) {
    text = call_text(link.local()) + "->";
  }
  text += call_text(link.remote());
  for (size_t i = 2; i < link.path.addresses(); ++i) {
    text += "," + call_text(link.path.address(i));
    if (link.path.repeated(i)) text += "*";
  }
  return text;
}

void show_ax25_control_block(const AXCB& link) { out_put_string(link_detail(link)); }

}  // namespace mirt
