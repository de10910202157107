#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/kernel/core/packet.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/iface/iface.h"

namespace zorv {

/// A running kernel with its killer, timer, network and gcollect daemons, on an empty drive (but for the
/// standard directories) and the manual clock. The test is the main process, and has local sockets for
/// its input and output. Time passes only while every process waits, and takes no real time.
class NodeTest : public testing::Test {
 protected:
  /// The calendar at the start: Friday 5 December 1997, 12:00:00 UTC. TZ is UTC.
  static constexpr std::time_t start_time = 881323200;

  explicit NodeTest(size_t memory_kb = 16384);
  ~NodeTest() override;

  /// Runs a console command, lets the node settle, and returns what was printed. Sets `result`.
  std::string run(std::string_view line);
  int result = 0;

  /// What was printed since the last call, with "\n" line ends.
  std::string take_output();

  /// Runs the other processes until none is ready. No time passes.
  static void settle();

  /// Lets that much time pass, rounded up to a tick.
  static void pass_ms(uint32_t ms);

  /// Lets time pass until the condition holds; false when it did not within the limit.
  static bool pass_until(const std::function<bool()>& condition, uint32_t limit_ms = 60'000);

  /// Files on the drive, byte for byte. Writing makes the directories; a missing file reads as empty.
  void write_file(const std::string& path, std::string_view content) const;
  std::string read_file(const std::string& path) const;
  bool file_exists(const std::string& path) const;
  const std::string& drive() const { return drive_; }

  /// An interface with that encapsulation whose frames end up in `sent`; "None" sends bare datagrams.
  /// Frames come in through `enqueue_received`.
  static iface& attach_test_iface(const std::string& name, std::string_view encapsulation, uint32_t address,
                                  uint16_t mtu = 1500);
  struct SentFrame {
    std::string via;
    std::vector<uint8_t> bytes;
  };
  static inline std::vector<SentFrame> sent;

 private:
  std::string drive_;
  std::string output_;
};

}  // namespace zorv
