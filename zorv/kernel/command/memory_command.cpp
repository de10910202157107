#include "zorv/kernel/command/commands.h"
#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/core/heap.h"
#include "zorv/kernel/core/packet.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

int memory_debug_command(Args argv) {
  return param_set_bool(heap_settings.debug, "\"Mem stat\" to log after failures", argv);
}

int memory_freelist_command(Args) {
  constexpr size_t per_line = 5;
  const auto blocks = heap_free_list();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const bool ends_line = (i + 1) % per_line == 0 || i + 1 == blocks.size();
    if (out_printf("%4.4x %6zu%s", blocks[i].tag, blocks[i].bytes, ends_line ? "\n" : " | ") < 0) break;
  }
  return 0;
}

int memory_ibufsize_command(Args argv) {
  if (argv.size() > 1) interrupt_pool_empty();
  return param_set_unsigned(interrupt_pool.ibufsize, "Interrupt buffer size", argv);
}

int memory_minalloc_command(Args argv) {
  return param_set_unsigned(heap_settings.minalloc, "Minimum allocation size (bytes)", argv);
}

int memory_minheap_command(Args argv) {
  return param_set_unsigned(heap_settings.minheap, "Minimum free heap when shelled out", argv);
}

int memory_nibufs_command(Args argv) {
  if (param_set_int(interrupt_pool.nibufs, "Interrupt pool buffers", argv) != 0) return 1;
  interrupt_pool.failures = 0;
  interrupt_pool.least_free = -1;
  return 0;
}

int memory_sizes_command(Args) {
  const auto sizes = heap_counters.sizes;
  for (size_t bit = 0; bit < sizes.size(); ++bit) {
    out_printf("N>=%5u:%7u%s", 1u << bit, sizes[bit], bit % 4 == 3 ? "\n" : "| ");
  }
  return 0;
}

int memory_status_command(Args) {
  const InterruptPool& pool = interrupt_pool;
  out_put_string(heap_status_text() + strprintf("Intqlen %u Ibufsize %u Iminfree %u Ibuffail %u Imaxrq %zu\n",
                                                pool.count, pool.ibufsize,
                                                static_cast<uint16_t>(pool.least_free), pool.failures,
                                                pool.largest_request));
  return 0;
}

int memory_thresh_command(Args argv) {
  return param_set_long(heap_settings.threshold, "Free memory threshold (bytes)", argv);
}

constexpr command_row<> memory_commands[] = {
    {"debug", memory_debug_command},       {"freelist", memory_freelist_command},
    {"ibufsize", memory_ibufsize_command}, {"minalloc", memory_minalloc_command},
    {"minheap", memory_minheap_command},   {"nibufs", memory_nibufs_command},
    {"sizes", memory_sizes_command},       {"status", memory_status_command},
    {"thresh", memory_thresh_command},
};

}  // namespace

int memory_command(Args argv) {
  return argv.size() < 2 ? memory_status_command(argv) : subcommand_dispatch(memory_commands, argv);
}

}  // namespace zorv
