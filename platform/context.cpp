#include "platform/context.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/arena.h"

#ifdef VEK_SANITIZE
#include <sanitizer/common_interface_defs.h>
#endif

#ifdef __x86_64__

/// Pushes the registers that a call must preserve, stores the stack pointer, and pops another set.
extern "C" void pc_switch_stacks(void** save, void* resume);
asm(R"(
  .pushsection .text
  .type pc_switch_stacks, @function
pc_switch_stacks:
  push %rbp; push %rbx; push %r12; push %r13; push %r14; push %r15
  mov %rsp, (%rdi)
  mov %rsi, %rsp
  pop %r15; pop %r14; pop %r13; pop %r12; pop %rbx; pop %rbp
  ret
  .size pc_switch_stacks, . - pc_switch_stacks
  .popsection
)");

static void* first_frame(std::byte* bottom, size_t bytes, void (*start)()) {
  // From the top: a null return address that ends backtraces, where to go, and six zero registers.
  auto* top = reinterpret_cast<uintptr_t*>(bottom + bytes);
  top[-2] = reinterpret_cast<uintptr_t>(start);
  return top - 8;
}

#else  // Elsewhere the C library does the same, at the price of a system call.

#include <ucontext.h>

static void pc_switch_stacks(void** save, void* resume) {
  ucontext_t here;
  *save = &here;
  swapcontext(&here, static_cast<ucontext_t*>(resume));
}

static void* first_frame(std::byte* bottom, size_t bytes, void (*start)()) {
  auto* frame = reinterpret_cast<ucontext_t*>(bottom + bytes) - 1;
  getcontext(frame);
  frame->uc_stack = {.ss_sp = bottom, .ss_size = bytes - sizeof *frame};
  makecontext(frame, start, 0);
  return frame;
}

#endif

namespace pc {
namespace {

const size_t page_bytes = sysconf(_SC_PAGESIZE);

/// Wide enough that no single frame steps over it.
constexpr size_t guard_bytes = 64 * 1024;

const Context* program_context = nullptr;
Context* arriving = nullptr;  ///< and then running

void (*overflow_handler)(size_t) = nullptr;
struct sigaction earlier_fault_action;

#ifdef VEK_SANITIZE
struct {
  const void* bottom = nullptr;
  size_t bytes = 0;
} program_stack;

void announce_departure(void** state, bool to_program, const void* bottom) {
  __sanitizer_start_switch_fiber(state, to_program ? program_stack.bottom : bottom,
                                 to_program ? program_stack.bytes : Context::stack_bytes);
}

void announce_arrival(void* state) {
  // The first switch of all leaves the program's own stack, and so tells where that lies.
  const bool first = !program_stack.bottom;
  __sanitizer_finish_switch_fiber(state, first ? &program_stack.bottom : nullptr,
                                  first ? &program_stack.bytes : nullptr);
}
#else
void announce_departure(void**, bool, const void*) {}
void announce_arrival(void*) {}
#endif

bool is_resident(std::byte* page) {
  unsigned char state = 0;
  return mincore(page, page_bytes, &state) == 0 && (state & 1);
}

[[gnu::no_sanitize_address]] size_t leading_zero_bytes(const std::byte* page) {
  size_t count = 0;
  while (count < page_bytes && page[count] == std::byte{0}) ++count;
  return count;
}

}  // namespace

void Context::on_overflow(void (*handler)(size_t)) {
  const bool installed = overflow_handler != nullptr;
  overflow_handler = handler;
  if (installed) return;
  // The faulting stack has no room left, so the handler needs one of its own.
  static std::array<std::byte, 128 * 1024> fault_stack;
  stack_t current = {};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    const stack_t alternate = {.ss_sp = fault_stack.data(), .ss_flags = 0, .ss_size = fault_stack.size()};
    sigaltstack(&alternate, nullptr);
  }
  struct sigaction action = {};
  action.sa_sigaction = [](int, siginfo_t* info, void*) {
    const Context* running = arriving;
    const auto* address = static_cast<const std::byte*>(info->si_addr);
    if (running && running != program_context && address < running->bottom_ &&
        address >= running->bottom_ - guard_bytes)
      overflow_handler(static_cast<size_t>(running->bottom_ - address));
    // Any other fault comes again at once, to the handler from before.
    sigaction(SIGSEGV, &earlier_fault_action, nullptr);
  };
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigaction(SIGSEGV, &action, &earlier_fault_action);
}

std::unique_ptr<Context> Context::of_program() {
  std::unique_ptr<Context> context(new Context);
  context->saved_ = __builtin_frame_address(0);
  const uintptr_t top = (reinterpret_cast<uintptr_t>(context->saved_) / page_bytes + 1) * page_bytes;
  context->bottom_ = reinterpret_cast<std::byte*>(top - stack_bytes);
  program_context = context.get();
  return context;
}

std::unique_ptr<Context> Context::create(void (*entry)()) {
  void* mapping = mmap(nullptr, guard_bytes + stack_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  std::unique_ptr<Context> context(new Context);
  context->bottom_ = static_cast<std::byte*>(mapping) + guard_bytes;
  if (mprotect(mapping, guard_bytes, PROT_NONE) != 0) return nullptr;
  context->entry_ = entry;
  context->saved_ = first_frame(context->bottom_, stack_bytes, start);
  return context;
}

Context::~Context() {
  if (this == program_context) return;
  unpoison(bottom_, stack_bytes);
  munmap(bottom_ - guard_bytes, guard_bytes + stack_bytes);
}

void Context::start() {
  announce_arrival(nullptr);
  errno = 0;
  arriving->entry_();
  std::abort();
}

void Context::transfer(Context& next, void** sanitizer_state) {
  arriving = &next;
  announce_departure(sanitizer_state, &next == program_context, next.bottom_);
  pc_switch_stacks(&saved_, next.saved_);
}

void Context::switch_to(Context& next) {
  const int own_errno = errno;
  void* sanitizer_state = nullptr;
  transfer(next, &sanitizer_state);
  announce_arrival(sanitizer_state);
  errno = own_errno;
}

void Context::leave_for(Context& next) {
  transfer(next, nullptr);
  std::abort();
}

size_t Context::deepest_use() const {
  for (size_t offset = 0; offset < stack_bytes; offset += page_bytes) {
    if (is_resident(bottom_ + offset)) return stack_bytes - offset - leading_zero_bytes(bottom_ + offset);
  }
  return 0;
}

size_t Context::current_use() const {
  const std::byte* top = bottom_ + stack_bytes;
  const auto* position = static_cast<const std::byte*>(saved_);
  return position < top ? top - position : 0;
}

}  // namespace pc
