/*
 * Starts another program and follows it until its exit code is known. `Program::start` puts up the
 * shield first, translates the words for the host and spawns the process; `poll` and `wait` then
 * collect its end through `collect`. The shield lasts as long as the Program object, so this
 * process ignores the keyboard's signals until that object is destroyed.
 */
#include "platform/program.h"

#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/wiring.h"

namespace pc {
namespace {

// Ignores a signal for the life of the object, then puts back the disposition it found.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int signal) : signal_(signal) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(signal_, &ignore, &before_);
  }
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;
  ~IgnoredSignal() { sigaction(signal_, &before_, nullptr); }

 private:
  int signal_;
  struct sigaction before_ {};
};

bool is(const std::string& word, const char* name) { return strcasecmp(word.c_str(), name) == 0; }

// There must be at least one word. {"COMMAND.COM", "/c", "dir", "x"} becomes {"/bin/sh", "-c",
// "dir x"}.
std::vector<std::string> host_words(std::vector<std::string> words, Program::Kind kind) {
  if (is(words[0], "COMMAND.COM")) {
    words[0] = "/bin/sh";
    kind = Program::Kind::command_interpreter;
  }
  if (kind != Program::Kind::command_interpreter || words.size() < 2 || !is(words[1], "/c")) return words;

  std::string command;
  for (size_t i = 2; i < words.size(); ++i) command += (i > 2 ? " " : "") + words[i];
  return {words[0], "-c", command};
}

/// The new process's number, or 0 with the reason in errno.
pid_t spawn(std::vector<std::string> words) {
  // These pointers lead into `words`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, drive_directory().c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigfillset(&signals);
  // Ignored signals stay ignored across an exec, so without this the child would inherit the
  // shield's settings.
  posix_spawnattr_setsigdefault(&attributes, &signals);
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t id = 0;
  const int error = posix_spawnp(&id, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // `posix_spawnp` returns its error instead of setting errno. It is stored after the clean-up,
  // which might overwrite it.
  errno = error;
  return error == 0 ? id : 0;
}

}  // namespace

/// Keeps what is done to the other program, or by it, from hitting this one.
struct Program::Shield {
  IgnoredSignal interrupt{SIGINT};
  IgnoredSignal quit{SIGQUIT};
  IgnoredSignal background_output{SIGTTOU};
  bool in_foreground = tcgetpgrp(STDIN_FILENO) == getpgrp();

  // A shell with job control that is killed does not give the terminal back.
  ~Shield() {
    // The members are destroyed after this body, so SIGTTOU is still ignored here. Otherwise
    // taking the terminal back from the background would stop this process.
    if (in_foreground) tcsetpgrp(STDIN_FILENO, getpgrp());
  }
};

Program::Program() : shield_(std::make_unique<Shield>()) {}

Program::~Program() {
  // Polling first keeps the signal from a process number that has already been collected.
  if (id_ != 0 && !poll()) kill(id_, SIGHUP);
}

std::unique_ptr<Program> Program::start(std::vector<std::string> words, Kind kind) {
  std::unique_ptr<Program> program(new Program);
  program->id_ = spawn(host_words(std::move(words), kind));
  if (program->id_ == 0) return nullptr;
  return program;
}

std::optional<int> Program::poll() { return collect(WNOHANG); }

int Program::wait() {
  while (!collect(0)) {
  }
  return *exit_code_;
}

std::optional<int> Program::collect(int options) {
  if (exit_code_) return exit_code_;
  int status = 0;
  const pid_t ended = waitpid(id_, &status, options);
  // An end can be collected only once, so the code is kept for later calls. Death by signal 9
  // gives 137.
  if (ended == id_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // An interrupted wait leaves the code open and `wait` tries again; other failures give -1, so
  // that its loop ends.
  if (ended < 0 && errno != EINTR) exit_code_ = -1;
  return exit_code_;
}

}  // namespace pc
