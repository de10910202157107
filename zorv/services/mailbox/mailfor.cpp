#include "zorv/services/mailbox/mailfor.h"

#include <algorithm>
#include <deque>

#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ax25/ax25.h"
#include "zorv/services/store/index.h"

namespace zorv {
namespace {

constexpr std::string_view opening = "Mail for:";
constexpr size_t longest_text = 255;
constexpr size_t longest_call = 8;

using CallList = std::deque<std::string>;

void mailfor_send();

CallList excluded;
CallList watched;
std::string beacon_text(opening);
timer_record beacon_timer(mailfor_send);

bool on_list(const CallList& list, std::string_view area) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& call) { return equal_nocase(call, area); });
}

int area_new_count(std::string_view area) {
  if (const AreaLock lock = lock_area(area)) sync_index(lock);
  return IndexReader(area).header().new_count;
}

void mailfor_scan() {
  std::string text(opening);
  int watched_with_mail = 0;
  for (const pc::FileInfo& file : pc::find_files(paths.Mailspool + "/*.txt")) {
    proc_yield();
    const std::string area = file.name.substr(0, file.name.rfind('.'));
    if (file.is_directory || is_public_area(area) || area_new_count(area) == 0) continue;
    if (!on_list(excluded, area) && text.size() + 1 + area.size() <= longest_text) text += " " + area;
    if (on_list(watched, area)) ++watched_with_mail;
  }
  beacon_text = text;
  status_counts.new_mail = watched_with_mail;
}

void mailfor_beacon(iface& port) {
  Packet packet = buf_alloc(beacon_text.size(), longest_ax25_header);
  if (!packet) return;
  std::copy(beacon_text.begin(), beacon_text.end(), packet.room().begin());
  packet.commit(beacon_text.size());
  ax25_link_output(port, mail_call, port.ax25_params->bbscall, ax25_pid::no_layer3, std::move(packet));
}

void mailfor_send() {
  timer_stop(beacon_timer);
  mailfor_scan();
  if (beacon_text != opening) {
    for (const Weak<iface>& port : interface_snapshot()) {
      if (port && is_ax25(*port) && (port->flags & iface_flag::mail_beacon)) mailfor_beacon(*port);
    }
  }
  timer_start(beacon_timer);
}

void show_or_extend(CallList& list, Args calls) {
  if (calls.empty()) {
    for (const std::string& call : CallList(list)) out_printf("%s ", call.c_str());
    out_put_char('\n');
  }
  for (const std::string& call : calls) {
    if (call.size() <= longest_call) {
      list.push_front(call);
    } else {
      out_printf("Invalid: %s\n", call.c_str());
    }
  }
}

}  // namespace

int mbox_mailfor_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("Mail-for timer: %lu/%lu\n", timer_read_ms(beacon_timer) / 1000UL,
               timer_duration_ms(beacon_timer) / 1000UL);
    if (beacon_text != opening) out_printf("%s\n", beacon_text.c_str());
  } else if (argv[1].starts_with('e')) {
    show_or_extend(excluded, argv.subspan(2));
  } else if (argv[1].starts_with('w')) {
    show_or_extend(watched, argv.subspan(2));
  } else {
    if (!argv[1].starts_with('n'))
      timer_set_ms(beacon_timer, seconds_to_ms(static_cast<uint32_t>(parse_decimal(argv[1]))));
    mailfor_send();
  }
  return 0;
}

}  // namespace zorv
