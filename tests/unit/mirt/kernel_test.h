#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "mirt/kernel/core/process.h"

namespace mirt {

/// A running kernel with its killer and timer daemons, on an empty drive and the manual clock. The test
/// is the main process, "cmdintrp", with local stream sockets for its input and output. Time passes only
/// while every process waits, and takes no real time.
class KernelTest : public testing::Test {
 protected:
  /// The calendar at the start: Friday 5 December 1997, 12:00:00 UTC. TZ is UTC.
  static constexpr std::time_t start_time = 881323200;

  explicit KernelTest(size_t memory_kb = 16384);
  ~KernelTest() override;

  /// What was printed on the test's output since the last call.
  std::string take_output();

  /// Runs the other processes until none is ready. No time passes.
  static void settle();

  /// Lets that much time pass, rounded up to a tick, then settles.
  static void pass_ms(uint32_t ms);

  /// Lets time pass until the condition holds; false when it did not within the limit.
  static bool pass_until(const std::function<bool()>& condition, uint32_t limit_ms = 60'000);

  /// Files on the drive, byte for byte. Writing makes the directories; a missing file reads as empty.
  void write_file(const std::string& path, std::string_view content) const;
  std::string read_file(const std::string& path) const;
  bool file_exists(const std::string& path) const;
  const std::string& drive() const { return drive_; }

 private:
  std::string drive_;
  std::string output_;
};

/// While it lives, free memory is under twice the threshold but well over it: the node takes on nothing
/// new from outside, and allocates as before.
class ScarceMemory {
 public:
  ScarceMemory();
  ~ScarceMemory();
  ScarceMemory(const ScarceMemory&) = delete;
  ScarceMemory& operator=(const ScarceMemory&) = delete;

 private:
  uint32_t threshold_;
};

}  // namespace mirt
