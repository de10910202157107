/*
 * Boots a small kernel inside the test program and offers ways to run it on. The constructor sets
 * up drive, arena, clock, processes and sockets in that order; a "display" process then collects
 * printed text in output_, which take_output() hands over. Both pass_ms() and take_output() rely
 * on settle(), which yields until no other process can run.
 */
#include "tests/unit/mirt/kernel_test.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/socket/socket.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/drive.h"

namespace mirt {

KernelTest::KernelTest(size_t memory_kb) : drive_(std::filesystem::temp_directory_path() / "mirt-XXXXXX") {
  setenv("TZ", "UTC", 1);
  unsetenv("TMP");
  tzset();
  // mkdtemp() fills in the XXXXXX inside drive_ itself. Fatal gtest assertions cannot be used in a
  // constructor, hence the abort.
  if (!mkdtemp(drive_.data()) || !pc::mount_drive(drive_)) std::abort();
  pc::set_arena_size(memory_kb * 1024);
  pc::use_manual_clock(start_time);

  init_address_hash();
  clock_hook_tick();
  proc_init_main("cmdintrp");
  proc_create("killer", 512, killer_process);
  proc_create("timer", 2048, timer_process);
  sock_table_init();
  current_process->input = Socket::adopt(sock_create(sock_family::local, sock_kind::stream));
  current_process->output = Socket::adopt(sock_create(sock_family::local, sock_kind::stream));
  proc_create("display", 512, [this] {
    for (Packet text; sock_recv_buffer(current_process->output, &text) > 0; text = {})
      output_ += buf_to_text(text);
  });
  start_up_flag = false;
  settle();
}

KernelTest::~KernelTest() { std::filesystem::remove_all(drive_); }

std::string KernelTest::take_output() {
  settle();
  // The flush passes on buffered text, and the second settle lets "display" move it into output_.
  out_flush();
  settle();
  return std::exchange(output_, "");
}

void KernelTest::settle() {
  // The running test is itself ready, so it is left out, or the loop would not end. The list is
  // fetched anew after a yield, as processes may have come or gone.
  const auto is_ready = [](const process_record* process) {
    return process != current_process && !process->waiting && !process->suspended;
  };
  for (auto all = proc_list(); std::any_of(all.begin(), all.end(), is_ready); all = proc_list()) proc_yield();
}

void KernelTest::pass_ms(uint32_t ms) {
  proc_sleep_ms(ms);
  settle();
}

bool KernelTest::pass_until(const std::function<bool()>& condition, uint32_t limit_ms) {
  const uint32_t start = clock_ms();
  for (settle(); !condition(); pass_ms(1)) {
    // The unsigned difference stays right when the clock wraps.
    if (clock_ms() - start > limit_ms) return false;
  }
  return true;
}

void KernelTest::write_file(const std::string& path, std::string_view content) const {
  const std::filesystem::path place = drive_ + "/" + path;
  std::filesystem::create_directories(place.parent_path());
  std::ofstream(place, std::ios::binary) << content;
}

std::string KernelTest::read_file(const std::string& path) const {
  std::ostringstream content;
  content << std::ifstream(drive_ + "/" + path, std::ios::binary).rdbuf();
  return content.str();
}

bool KernelTest::file_exists(const std::string& path) const {
  return std::filesystem::exists(drive_ + "/" + path);
}

ScarceMemory::ScarceMemory() : threshold_(heap_settings.threshold) {
  // With 900 KB free the threshold becomes 600 KB: less than what is free, while twice that, 1200
  // KB, is more.
  heap_settings.threshold = heap_core_left() * 2 / 3;
}

ScarceMemory::~ScarceMemory() { heap_settings.threshold = threshold_; }

}  // namespace mirt
