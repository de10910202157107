#pragma once

#include <memory>

#include "tests/unit/zorv/node_test.h"

namespace zorv {

/// A node with its servers started, which takes one input after another. Each finds the same files on the
/// drive and no connection open. A crash, a sanitizer's report and an input that never ends are findings.
class FuzzNode : public NodeTest {
 public:
  /// The one node of the program. Each target defines it.
  static std::unique_ptr<FuzzNode> make();

  void take(std::string_view input);

 protected:
  static constexpr uint32_t localhost = 0x7f000001;

  FuzzNode();
  virtual void feed(std::string_view input) = 0;

  /// Runs commands that must succeed.
  void configure(std::initializer_list<const char*> lines);

  /// Calls one of the node's TCP servers, sends the text a line at a time and discards the answers.
  static void talk(uint16_t port, std::string_view text);

 private:
  void TestBody() override {}
  void restore_drive() const;
  void reset_connections();
};

}  // namespace zorv
