#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "tests/unit/mirt/kernel_test.h"

namespace mirt {

/// A node on the manual clock with its servers started, which takes one input after another. Each finds
/// the same files on the drive and no connection open. A crash, a sanitizer's report and an input that
/// never ends are findings.
class FuzzNode : public KernelTest {
 public:
  /// The one node of the program. Each target defines it.
  static std::unique_ptr<FuzzNode> make();

  void take(std::string_view input);

 protected:
  static constexpr uint32_t localhost = 0x7f000001;

  FuzzNode();
  virtual void feed(std::string_view input) = 0;

  /// A console command and what it printed.
  std::string run(const std::string& line);

  /// Runs commands that must succeed.
  void configure(std::initializer_list<const char*> lines);

  /// Calls one of the node's TCP servers, sends the text a line at a time and discards the answers
  /// (with FUZZ_SHOW set in the environment, they go to the standard error).
  static void talk(uint16_t port, std::string_view text);

  /// Starts an FTP session with the node's loopback address, as the console does, in a process of its
  /// own, with the operator's lines typed ahead. Its screen goes to the standard error with FUZZ_SHOW set.
  static void start_ftp_session(std::string_view typed);

  /// Sends one datagram to a UDP port of the node.
  static void send_datagram(uint16_t port, std::string_view payload, uint16_t from_port = 1025);

 private:
  void TestBody() override {}
  void restore_drive() const;
  static void reset_connections();
};

}  // namespace mirt
