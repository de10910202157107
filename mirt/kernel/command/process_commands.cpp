/*
 * Prints one row for each process after a line on the stacks and the multitasker. The state is
 * first copied into plain rows, and only then printed, because a process may run, end or change
 * while the output waits. A row's group selects its format, not its place: rows stay in the order
 * of the process list.
 */
#include "mirt/kernel/command/process_commands.h"

#include <string>
#include <vector>

#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "platform/arena.h"

namespace mirt {
namespace {

// What a row is printed as. A process can be suspended and waiting at once, so the group holds the
// one that takes precedence, while the flag letters still show both.
enum class Group { suspended, waiting, ready, running };

// Holds values and a copy of the name, no pointer into the process, so a row stays valid after its
// process has gone.
struct ProcessRow {
  Group group;
  unsigned long address;
  unsigned long stack_pointer;
  unsigned stack_words;
  unsigned stack_used;
  unsigned long event;
  char interrupts;
  char waiting;
  char suspended;
  int input;
  int output;
  std::string name;
};

// Running is tested first, then suspended, then waiting: a process with both flags set lands in
// the suspended group and shows "WS". The running process has its interrupt state read live, the
// others from their record.
ProcessRow row_of(const process_record& process) {
  const bool running = &process == current_process;
  return {
      .group = running             ? Group::running
               : process.suspended ? Group::suspended
               : process.waiting   ? Group::waiting
                                   : Group::ready,
      .address = pc::shown_address(&process),
      .stack_pointer = proc_saved_stack_pointer(process),
      .stack_words = static_cast<unsigned>(process.stack_words),
      .stack_used = static_cast<unsigned>(proc_stack_used(process)),
      .event = pc::shown_address(process.event),
      .interrupts = (running ? interrupts_enabled() : process.interrupts_on) ? 'I' : ' ',
      .waiting = process.waiting ? 'W' : ' ',
      .suspended = process.suspended ? 'S' : ' ',
      .input = process.input.number(),
      .output = process.output.number(),
      .name = process.name,
  };
}

}  // namespace

int ps_command(Args) {
  // Printing may let the processes change, so the table is copied first.
  std::vector<ProcessRow> rows;
  for (const process_record* process : proc_list()) rows.push_back(row_of(*process));
  // These are read before the first print too, so that they belong to the same moment as the rows.
  const unsigned stack_segment = get_stack_segment();
  const unsigned interrupt_free = static_cast<unsigned>(interrupt_stack_free());
  const int kind = multitasker_kind;

  out_printf("Stack %x max intstk %u", stack_segment, interrupt_free);
  // A kind outside this range is not named, and the line ends after the stack figures.
  if (kind >= multitasker::double_dos && kind <= multitasker::windows)
    out_printf(" Running under %s", multitasker_name(kind));
  out_printf("\nPID       SP        stksize   maxstk    event     fl  in  out  name\n");
  for (const ProcessRow& row : rows) {
    const char* name = row.name.c_str();
    switch (row.group) {
      case Group::suspended:
        out_printf("%-10lx%-10lx%-10u%-10u%-10lx%c%c%c %3d %3d  %s\n", row.address, row.stack_pointer,
                   row.stack_words, row.stack_used, row.event, row.interrupts, row.waiting, row.suspended,
                   row.input, row.output, name);
        break;
      case Group::waiting:
        out_printf("%-10lx%-10lx%-10u%-10u%-10lx%c%c%c %2d %2d  %s\n", row.address, row.stack_pointer,
                   row.stack_words, row.stack_used, row.event, row.interrupts, row.waiting, row.suspended,
                   row.input, row.output, name);
        break;
      case Group::ready:
        // Ten blanks stand in for the event, which is shown only for suspended and waiting
        // processes, so the flags stay in their column.
        out_printf("%-10lx%-10lx%-10u%-10u          %c%c%c %2d %2d  %s\n", row.address, row.stack_pointer,
                   row.stack_words, row.stack_used, row.interrupts, row.waiting, row.suspended, row.input,
                   row.output, name);
        break;
      case Group::running:
        // Three blanks after the interrupt flag fill the places of the other two flags and the
        // gap.
        out_printf("%-10lx%-10lx%-10u%-10u          %c   %2d %2d  %s\n", row.address, row.stack_pointer,
                   row.stack_words, row.stack_used, row.interrupts, row.input, row.output, name);
        break;
    }
  }
  return 0;
}

}  // namespace mirt
