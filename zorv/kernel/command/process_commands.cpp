#include "platform/arena.h"
#include "zorv/kernel/command/commands.h"
#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

/// Where the stack pointer would be if the process ran on the stack that it is charged for.
uint32_t stack_position(const process_record& process) {
  const size_t bytes = process.stack_words * sizeof(uint16_t);
  const size_t used = process.context->current_use() * bytes / pc::Context::stack_bytes;
  return static_cast<uint32_t>(pc::shown_address(process.stack_charge.get()) + bytes - used);
}

std::string process_line(const process_record& process) {
  const std::string event =
      process.waiting || process.suspended ? strprintf("%x", pc::shown_address(process.event)) : "";
  const int socket_width = process.suspended ? 3 : 2;
  return strprintf("%4.4x %-10x%-10d%-10d%-10s%c%c%c %*d %*d  %s\n", heap_tag(&process),
                   stack_position(process), proc_stack_used(process), process.stack_words, event.c_str(),
                   process.interrupts_on ? 'I' : ' ', process.waiting ? 'W' : ' ',
                   process.suspended ? 'S' : ' ', socket_width, process.input.number(), socket_width,
                   process.output.number(), process.name.c_str());
}

}  // namespace

int ps_command(Args) {
  // This machine has no segments, and its interrupt handlers run on the stack of whoever is waiting.
  std::vector<std::string> lines = {
      strprintf("Uptime %s Stack 0 max intstk 0 psp 0000\n", format_duration(secclock()).c_str()),
      "PID  SP        maxstk    stksize   event     fl  in  out  name\n"};
  for (const process_record* process : proc_list()) lines.push_back(process_line(*process));
  for (const std::string& line : lines) {
    if (out_put_string(line) < 0) break;
  }
  return 0;
}

int isat_command(Args argv) { return param_set_bool(isat, "AT/386 mode", argv); }

int watchdog_command(Args argv) {
  bool on = watchdog_is_on();
  if (param_set_bool(on, "VEK Watch Dog", argv) != 0) return 1;
  watchdog_switch(on);
  return 0;
}

}  // namespace zorv
