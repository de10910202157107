#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pc {

/// Another program, running in the drive's directory with the standard streams and no other descriptor.
/// It is not confined to the drive. Lend it the console first (console.h).
class Program {
 public:
  /// The first word names the program, which is looked for along PATH. COMMAND.COM is /bin/sh.
  /// A command interpreter's `/c words` becomes `-c "words"`; no other program's words meet a shell.
  enum class Kind { ordinary, command_interpreter };
  static std::unique_ptr<Program> start(std::vector<std::string> words, Kind kind);

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  /// A program that still runs is hung up on.
  ~Program();

  /// The exit code, which is 128 plus the signal's number after a fatal one. `wait` stops the machine
  /// until there is one.
  std::optional<int> poll();
  int wait();

 private:
  struct Shield;

  Program();
  std::optional<int> collect(int options);

  std::unique_ptr<Shield> shield_;
  int id_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace pc
