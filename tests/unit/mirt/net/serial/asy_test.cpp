/*
 * Drives the serial port code through an emulated UART whose far end is a pseudo-terminal that the
 * test holds. The fixture attaches slot 0 and starts the process that sends its queued packets;
 * tests then write or read the far end, let time pass, and check the bytes, the chip's registers
 * and the port's counters. Port and process belong together: while a buffer is being sent, the
 * port has to stop before the process is killed.
 */
#include "mirt/net/serial/asy.h"

#include <string>
#include <vector>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/pc/irq.h"
#include "platform/uart.h"
#include "platform/wiring.h"
#include "tests/unit/mirt/kernel_test.h"
#include "tests/unit/pty.h"

namespace mirt {
namespace {

namespace uart = pc::uart;
constexpr uint16_t base = 0x3F8;
constexpr int irq = 4;

// What an attach takes over and a stop has to give back. The defaulted comparison covers every
// member, so one check shows that nothing was left changed.
struct UartState {
  uint8_t lcr, ier, mcr, dll, dlm;
  pc::IrqHandler vector;
  int enabled;
  bool operator==(const UartState&) const = default;
};

UartState uart_state() {
  UartState state{};
  state.lcr = pc::port_read(base + uart::lcr);
  state.ier = pc::port_read(base + uart::ier);
  state.mcr = pc::port_read(base + uart::mcr);
  // With the divisor latch bit set, the first two registers show the divisor instead of data and
  // interrupt enable. So ier is read before this, and lcr is written back afterwards.
  pc::port_write(base + uart::lcr, state.lcr | uart::lcr_divisor_latch);
  state.dll = pc::port_read(base + uart::dll);
  state.dlm = pc::port_read(base + uart::dlm);
  pc::port_write(base + uart::lcr, state.lcr);
  state.vector = irq_get_vector(irq);
  state.enabled = irq_is_enabled(irq);
  return state;
}

class AsyTest : public KernelTest {
 protected:
  AsyTest() {
    start_up_flag = false;
    pc::wire_uarts();
    line.name = "ax0";
  }
  // As a detach does it: the port lets go of the buffer in progress before "asy tx" frees it.
  ~AsyTest() override {
    // A test may have stopped the port already, which clears its interface.
    if (asy_ports[0].interface) asy_port_stop(line, false);
    proc_kill(transmitter);
  }

  void attach(uint16_t ring = 64, bool cts = false) {
    // A failed ASSERT returns from this helper only, so the calling test carries on.
    ASSERT_EQ(asy_port_init(0, &line, "3f8", "4", ring, 0xC0, cts), 0);
    ASSERT_EQ(asy_set_speed(0, 9600), 0);
    transmitter = proc_create("asy tx", 256, [] { asy_transmit_process(0); });
  }

  std::string on_line(size_t count) {
    std::string bytes;
    // Stops once count bytes have come but keeps any that arrived with them, so an exact
    // comparison also catches surplus bytes.
    pass_until([&] {
      bytes += far.read();
      return bytes.size() >= count;
    });
    return bytes;
  }

  std::string asystat() {
    asystat_command({});
    return take_output();
  }

  Pty far{"PC_UART_3F8"};
  iface line;
  Weak<process_record> transmitter;
};

TEST_F(AsyTest, SetsTheSpeedAndPutsTheUartBackAsItWas) {
  const UartState before = uart_state();
  attach();
  EXPECT_TRUE(asy_ports[0].fifo);
  UartState taken = uart_state();
  EXPECT_EQ(taken.mcr, uart::mcr_dtr | uart::mcr_rts | uart::mcr_out2);
  EXPECT_EQ(taken.lcr, uart::lcr_8n1);
  // The divisor is 115200 / speed: 9600 gives 12, and 38400 below gives 3.
  EXPECT_EQ(taken.dll, 12);
  EXPECT_EQ(taken.vector, asy_interrupt_entry(0));
  EXPECT_EQ(taken.enabled, 1);

  EXPECT_EQ(asy_set_speed(0, 38400), 0);
  EXPECT_EQ(uart_state().dll, 3);
  // Speed 0 has no divisor and 230400 would need one below 1. Both are refused, and the divisor
  // and the recorded speed stay at 38400.
  for (const uint32_t refused : {0u, 230400u}) EXPECT_EQ(asy_set_speed(0, refused), -1) << refused;
  EXPECT_EQ(asy_set_speed(5, 9600), -1);
  EXPECT_EQ(uart_state().dll, 3);
  EXPECT_EQ(asy_ports[0].speed, 38400u);

  // Nothing is being sent here, so the process may go before the port.
  proc_kill(transmitter);
  asy_port_stop(line, false);
  EXPECT_EQ(uart_state(), before);
  EXPECT_EQ(asy_ports[0].interface, nullptr);
}

TEST_F(AsyTest, BytesReachTheReaderWithinATickAndReadFrom0To255) {
  attach();
  std::vector<int> read;
  Weak<process_record> reader = proc_create("reader", 256, [&] {
    for (;;) read.push_back(asy_read_char(0));
  });
  far.write("a\xFF");
  pass_ms(2 * 55);
  // 0xFF comes back as 255 and not as -1, which is kept for a read that ends without a byte, as
  // the alarm below shows.
  EXPECT_EQ(read, (std::vector<int>{'a', 0xFF}));

  proc_alert(reader, wake::alarm);
  settle();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read.back(), -1);
  proc_kill(reader);

  // Nobody reads now: the ring holds 64, and the rest is counted as lost.
  far.write(std::string(100, 'x'));
  pass_ms(200);
  const std::string status = asystat();
  EXPECT_NE(status.find("ax0: [NS16550A] [trigger 0xc0] 9600 bps\n RX: int "), std::string::npos) << status;
  // The 102 characters are the 2 read above and these 100; with 64 kept in the ring, 36 are lost.
  EXPECT_NE(status.find("chr 102 "), std::string::npos) << status;
  EXPECT_NE(status.find("swovrn 36 swhiwat 64\n"), std::string::npos) << status;
  // The high-water marks start again after each display.
  EXPECT_NE(asystat().find("swovrn 36 swhiwat 0\n"), std::string::npos);
}

TEST_F(AsyTest, SendsQueuedPacketsWholeAndInOrder) {
  attach();
  std::string first(40, 'a');
  first[20] = '\xFF';
  Packet packet = buf_from_data(bytes_of(first));
  buf_append(packet, buf_from_data(bytes_of("bc")));
  asy_queue_send(0, std::move(packet));
  asy_queue_send(0, buf_from_data(bytes_of("next")));
  // 46 bytes are 40 and 2 from the two buffers of the first packet, then 4 of the second. The 0xFF
  // in the middle has to pass as plain data.
  EXPECT_EQ(on_line(46), first + "bcnext");
  EXPECT_EQ(asy_queue_send(5, buf_from_data(bytes_of("x"))), -1);
  const std::string status = asystat();
  EXPECT_NE(status.find(" TX: int "), std::string::npos) << status;
  EXPECT_NE(status.find(" chr 46 sndq 0 "), std::string::npos) << status;
}

TEST_F(AsyTest, AStopInTheMiddleOfABufferLeavesNothingForTheNextAttach) {
  attach(64);
  // At 9600 bps and ten bits to a byte, 2000 bytes take about two seconds, so the stop falls in
  // the middle of the buffer.
  asy_queue_send(0, buf_from_data(bytes_of(std::string(2000, 'a'))));
  asy_queue_send(0, buf_from_data(bytes_of("queued")));
  settle();
  ASSERT_TRUE(asy_ports[0].tx_busy);
  asy_port_stop(line, false);
  proc_kill(transmitter);
  EXPECT_FALSE(asy_ports[0].tx_busy);
  EXPECT_TRUE(asy_ports[0].send_queue.empty());
  // Bytes that had already left the port may still arrive; they are read and thrown away so that
  // the next check sees only new ones.
  pass_ms(500);
  far.read();

  attach(64);
  asy_queue_send(0, buf_from_data(bytes_of("fresh")));
  EXPECT_EQ(on_line(5), "fresh");
}

TEST_F(AsyTest, WhileCtsHoldsTheTransmitterTheTickPollLeavesItAlone) {
  attach(64, true);
  asy_queue_send(0, buf_from_data(bytes_of(std::string(2000, 'a'))));
  settle();
  ASSERT_TRUE(asy_ports[0].tx_busy);
  // As the modem-status interrupt leaves it when CTS falls.
  {
    // The register is read, changed and written back, so an interrupt in between could have its
    // own change overwritten.
    const InterruptsOff off;
    pc::port_write(base + uart::ier,
                   static_cast<uint8_t>(pc::port_read(base + uart::ier) & ~uart::ier_transmitter_empty));
  }
  // One tick lets bytes already under way be counted before the figure is taken; after that the
  // count has to stand still for five ticks.
  pass_ms(55);
  const uint32_t chars = asy_ports[0].tx_chars;
  pass_ms(5 * 55);
  EXPECT_EQ(asy_ports[0].tx_kicks, 0u);
  EXPECT_EQ(asy_ports[0].tx_chars, chars);
  // Without flow control a transmitter that stands idle is restarted by the clock.
  asy_ports[0].cts_flow = false;
  pass_ms(2 * 55);
  EXPECT_GT(asy_ports[0].tx_kicks, 0u);
  EXPECT_GT(asy_ports[0].tx_chars, chars);
}

TEST_F(AsyTest, AroundAShellThePortIsGivenBackAndTakenAgain) {
  const UartState before = uart_state();
  attach();
  asy_shell_stop();
  EXPECT_EQ(uart_state(), before);
  // Unlike asy_port_stop, the shell stop gives back the hardware but keeps the interface, so the
  // start can set the port up again, speed included.
  EXPECT_EQ(asy_ports[0].interface, &line);
  asy_shell_start();
  EXPECT_EQ(uart_state().dll, 12);
  EXPECT_EQ(uart_state().vector, asy_interrupt_entry(0));
  asy_queue_send(0, buf_from_data(bytes_of("again")));
  EXPECT_EQ(on_line(5), "again");
}

}  // namespace
}  // namespace mirt
