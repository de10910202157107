#include "zorv/net/serial/commands.h"

#include <utility>

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/serial/asy.h"
#include "zorv/net/serial/asy_port.h"

namespace zorv {
namespace {

std::string describe_line(const asy_port& port) {
  std::string text = port.iface->name + ":";
  if (port.has_fifo) text += " [NS16550A]";
  text += strprintf(" [trigger 0x%02x]", port.trigger);
  if (has_moved(port.cts)) text += " [cts flow control]";
  if (has_moved(port.carrier)) text += " [rlsd line control]";
  if (port.carrier == LineState::blind) text += " [rlsd blind]";
  return text + strprintf(" %u bps [@ %x,%x%s]\n", port.speed, port.base, port.irq, port.chain ? "_C" : "");
}

/// Starts the two high-water marks afresh.
std::string take_counters(asy_port& port) {
  AsyCounters& counts = port.counters;
  std::string text = strprintf(" RX: %u int, %u chr, %u hw over, %u hw hi,", counts.rx_interrupts,
                               counts.rx_chars, counts.hw_overruns, std::exchange(counts.hw_high, 0));
  if (port.has_fifo) text += strprintf(" %u fifo TO,", counts.fifo_timeouts);
  text += strprintf(" %u sw over, %u sw hi\n", counts.sw_overruns, std::exchange(counts.sw_high, 0));
  return text + strprintf(" TX: %u int, %u chr, %zu q, %u MS int, %u THRE TO\n", counts.tx_interrupts,
                          counts.tx_chars, port.output_queue.size(), counts.ms_interrupts,
                          counts.thre_timeouts);
}

}  // namespace

int asystat_command(Args) {
  for (asy_port& port : asy_ports) {
    if (port.iface && out_put_string(describe_line(port) + take_counters(port)) == -1) break;
  }
  return 0;
}

int comm_command(Args argv) {
  // Made first, since the interface could be detached while memory is waited for.
  Packet text = buf_from_data(bytes_of(argv[2] + "\r"));
  const iface* const target = require_iface(argv[1]);
  if (!target) return 1;
  if (asy_ports[target->dev].iface != target) {
    out_printf("Interface %s not asy port\n", argv[1].c_str());
    return 1;
  }
  asy_queue_send(target->dev, std::move(text));
  return 0;
}

}  // namespace zorv
