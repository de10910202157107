/*
 * Boots the kernel inside the test, which becomes its main process with daemons beside it, and
 * offers ways to run commands, move time and inspect files. Scheduling is cooperative: the other
 * processes run while the test yields in settle() or sleeps in pass_ms(). Printed text passes
 * through the output socket to the display process, which gathers it in output_ until
 * take_output() empties it.
 */
#include "tests/unit/zorv/node_test.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/drive.h"
#include "zorv/collector.h"
#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/startup.h"

namespace zorv {

NodeTest::NodeTest(size_t memory_kb) : drive_(std::filesystem::temp_directory_path() / "zorv-XXXXXX") {
  setenv("TZ", "UTC", 1);
  unsetenv("TMP");
  tzset();
  // mkdtemp() replaces the X's in drive_ itself, so the mount must come after it; the short
  // circuit keeps that order.
  if (!mkdtemp(drive_.data()) || !pc::mount_drive(drive_)) std::abort();
  pc::set_arena_size(memory_kb * 1024);
  pc::use_manual_clock(start_time);
  make_standard_directories();

  hook_timer_tick();
  proc_init_main("cmdintrp");
  current_process->input = sock_create(Family::local, SocketKind::stream);
  current_process->output = sock_create(Family::local, SocketKind::stream);
  proc_create("killer", 1024, killer_process);
  proc_create("timer", 1024, timer_process);
  proc_create("network", 2048, network_process);
  proc_create("gcollect", 512, gcollect_process);
  proc_create("display", 250, [this] {
    for (Packet text; sock_recv_buffer(current_process->output, text) > 0; text = {})
      output_ += buf_to_text(text);
  });
  settle();
}

NodeTest::~NodeTest() { std::filesystem::remove_all(drive_); }

std::string NodeTest::run(std::string_view line) {
  result = run_command(line);
  return take_output();
}

std::string NodeTest::take_output() {
  // The first settle lets the others finish, the flush hands over text still buffered, and the
  // second settle lets the display process gather it.
  settle();
  out_flush();
  settle();
  return std::exchange(output_, "");
}

void NodeTest::settle() {
  const auto is_ready = [](const process_record* process) {
    return process != current_process && !process->waiting && !process->suspended;
  };
  // The list is fetched anew after each yield, because processes may start or end meanwhile. One
  // that stays ready without waiting would keep this loop going for ever.
  for (auto all = proc_list(); std::any_of(all.begin(), all.end(), is_ready); all = proc_list()) proc_yield();
}

void NodeTest::pass_ms(uint32_t ms) {
  proc_sleep_ms(ms);
  settle();
}

bool NodeTest::pass_until(const std::function<bool()>& condition, uint32_t limit_ms) {
  const uint32_t start = msclock();
  for (settle(); !condition(); pass_ms(1)) {
    if (msclock() - start > limit_ms) return false;
  }
  return true;
}

void NodeTest::write_file(const std::string& path, std::string_view content) const {
  // Joining strings keeps a path such as "/spool/forward.bbs" under the drive; the path operator /
  // would discard the drive before an absolute path.
  const std::filesystem::path place = drive_ + "/" + path;
  std::filesystem::create_directories(place.parent_path());
  std::ofstream(place, std::ios::binary) << content;
}

std::string NodeTest::read_file(const std::string& path) const {
  std::ostringstream content;
  content << std::ifstream(drive_ + "/" + path, std::ios::binary).rdbuf();
  return content.str();
}

bool NodeTest::file_exists(const std::string& path) const {
  return std::filesystem::exists(drive_ + "/" + path);
}

iface& NodeTest::attach_test_iface(const std::string& name, std::string_view encapsulation, uint32_t address,
                                   uint16_t mtu) {
  auto record = heap_new_wait<iface>();
  record->name = name;
  record->addr = address;
  record->mtu = mtu;
  set_encapsulation(*record, encapsulation);
  record->raw_output = [](iface& via, Packet frame) {
    iface_count_sent(via);
    sent.push_back({via.name, buf_to_data(frame)});
    return 0;
  };
  // A send set by the encapsulation is kept. The fallback passes the datagram on unchanged and
  // ignores the last two arguments.
  if (!record->send) {
    record->send = [](iface& via, Packet datagram, uint32_t, uint8_t) {
      return via.raw_output(via, std::move(datagram));
    };
  }
  return iface_attach(std::move(record));
}

}  // namespace zorv
