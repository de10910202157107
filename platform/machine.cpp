#include "platform/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/drive.h"
#include "platform/wiring.h"

#ifdef VEK_SANITIZE
#include <sanitizer/common_interface_defs.h>
#endif

namespace pc {
namespace {

char** arguments = nullptr;
std::string program_path;

void (*stop_handler)() = nullptr;
volatile sig_atomic_t stop_asked = 0;

volatile sig_atomic_t watchdog_ticks = 0;
volatile sig_atomic_t watchdog_left = 0;

std::array<struct sigaction, NSIG> previous_actions;

void catch_signal(int number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  sigaction(number, &action, &previous_actions[number]);
}

void on_fatal_signal(int number) {
  restore_terminal();
  sigaction(number, &previous_actions[number], nullptr);
  raise(number);
}

void catch_fatal_signals() {
  // A process that has overflowed its stack has none left for the handler.
  static std::array<char, 128 * 1024> signal_stack;
  const stack_t alternate = {.ss_sp = signal_stack.data(), .ss_flags = 0, .ss_size = signal_stack.size()};
  sigaltstack(&alternate, nullptr);
  for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU}) {
    catch_signal(number, on_fatal_signal);
  }
#ifdef VEK_SANITIZE
  __sanitizer_set_death_callback(restore_terminal);
#endif
}

void catch_stop_signals() {
  for (const int number : {SIGTERM, SIGHUP, SIGINT}) catch_signal(number, [](int) { stop_asked = 1; });
  add_device({
      .prepare = [](Occasion, pollfd&) { return stop_asked && stop_handler; },
      .service =
          [](Occasion, short) {
            if (!stop_asked || !stop_handler) return;
            stop_asked = 0;
            stop_handler();
          },
  });
}

/// Else a file or a serial line would get a closed stream's number, and be taken for the console.
void plug_closed_streams() {
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(stream, F_GETFD) == -1) ::open("/dev/null", O_RDWR);
  }
}

void set_interval_timer(long microseconds) {
  const itimerval timer = {.it_interval = {0, microseconds}, .it_value = {0, microseconds}};
  setitimer(ITIMER_REAL, &timer, nullptr);
}

/// Safe in a signal handler.
[[noreturn]] void execute_again() {
  restore_terminal();
  // Both the timer and the signal mask would survive into the new program.
  set_interval_timer(0);
  signal(SIGALRM, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(program_path.c_str(), arguments);
  _exit(EXIT_FAILURE);
}

// Signals that fall due while the program is stopped arrive as one, so that time does not count.
void on_watchdog_tick(int) {
  if (watchdog_ticks == 0) return;
  if (watchdog_left == 0) execute_again();
  watchdog_left = watchdog_left - 1;
}

}  // namespace

void power_on(char** argv) {
  arguments = argv;
  std::error_code no_proc;
  program_path = std::filesystem::read_symlink("/proc/self/exe", no_proc);
  if (no_proc) program_path = argv[0];
  tzset();
  plug_closed_streams();

  wire_memory();
  wire_drive();
  wire_uarts();
  wire_packet_drivers();

  // A reader that has gone, or a file that has grown too large, is a failed write like any other.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  catch_fatal_signals();
  catch_stop_signals();
}

void power_off(int exit_code) {
  flush_devices();
  flush_files();
  restore_terminal();
  std::fflush(nullptr);
  _exit(exit_code);
}

void reboot() {
  flush_devices();
  flush_files();
  std::fflush(nullptr);
  execute_again();
}

void set_stop_handler(void (*handler)()) { stop_handler = handler; }

void watchdog_set(int ticks) {
  watchdog_left = ticks;
  watchdog_ticks = ticks;
  catch_signal(SIGALRM, on_watchdog_tick);
  set_interval_timer(ticks ? counts_to_ms(counts_per_tick * 1000) : 0);
}

void watchdog_feed() { watchdog_left = watchdog_ticks; }

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return value;
}

uint32_t secure_random() {
  uint32_t value = 0;
  if (getentropy(&value, sizeof value) != 0) std::abort();
  return value;
}

std::vector<Variable> wiring_variables(const std::string& prefix) {
  std::vector<Variable> found;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (!text.starts_with(prefix) || equals == std::string::npos) continue;
    found.push_back({text.substr(0, equals), text.substr(equals + 1)});
  }
  return found;
}

void wiring_error(const std::string& variable, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", variable.c_str(), reason.c_str());
  _exit(1);
}

}  // namespace pc
