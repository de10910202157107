/*
 * Drives an emulated serial chip through its ports, as a DOS program would, with a pseudo-terminal
 * as the far end. The fixture wires the chip and installs an interrupt handler that records
 * causes, modem states and bytes in static members. Tests write at the far end or to registers,
 * let manual time pass with idle_for, and compare what the handler recorded.
 */
#include "platform/uart.h"

#include <gmock/gmock.h>

#include <vector>

#include "platform/clock.h"
#include "platform/ports.h"
#include "platform/processor.h"
#include "platform/wiring.h"
#include "tests/unit/pty.h"

namespace pc::uart {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint16_t base = 0x3F8;
constexpr unsigned irq = 4;

uint8_t get(Register which) { return port_read(base + which); }
void put(Register which, uint8_t value) { port_write(base + which, value); }

class Uart : public testing::Test {
 protected:
  Uart() {
    use_manual_clock(0);
    wire_uarts();
    set_irq_handler(irq, handler);
    port_write(pic::first_mask, static_cast<uint8_t>(~(1 << irq)));
    put(fcr, fcr_enable | fcr_trigger_8);
    put(mcr, mcr_dtr | mcr_rts | mcr_out2);
    put(ier, ier_received | ier_modem_status);
  }

  static void handler() {
    port_write(pic::first_command, pic::end_of_interrupt);
    // Goes on until the chip has nothing pending. Reading the data and the modem status is what
    // clears those causes; without it the loop would not end.
    for (uint8_t cause; !((cause = get(iir)) & iir_nothing_pending);) {
      causes.push_back(cause & ~iir_fifos_enabled);
      if ((cause & iir_cause) == iir_modem_status) statuses.push_back(get(msr));
      while (get(lsr) & lsr_data_ready) received += static_cast<char>(get(data));
    }
  }

  static void idle_for(uint64_t count) {
    for (const uint64_t end = ticks() + count; ticks() < end;) idle();
  }

  Pty far{"PC_UART_3F8"};
  // Static, since the handler is a plain function without an object.
  static inline std::vector<int> causes;
  static inline std::vector<int> statuses;
  static inline std::string received;
};

TEST_F(Uart, BringsOneFifoLoadAtATimeAndTimesOutBelowTheTrigger) {
  far.write("0123456789abcdefXYZ");
  while (received.empty()) idle();
  EXPECT_EQ(received, "0123456789abcdef");
  idle_for(2);
  EXPECT_EQ(received, "0123456789abcdefXYZ");
  EXPECT_THAT(causes, ElementsAre(iir_received, iir_received | iir_timeout));
}

TEST_F(Uart, ReportsCausesByPriority) {
  put(mcr, mcr_out2);
  // With the causes disabled, three pile up: eight bytes, an empty transmitter and the change from
  // dropping DTR. Enabling them together shows the order.
  put(ier, 0);
  far.write("12345678");
  idle_for(2);
  put(ier, ier_received | ier_transmitter_empty | ier_modem_status);
  idle_for(1);
  EXPECT_THAT(causes, ElementsAre(iir_received, iir_transmitter_empty, iir_modem_status));
}

TEST_F(Uart, BytesWaitWhileTheInterruptIsShutOut) {
  far.write("kept");
  // Without OUT2 the chip's interrupt does not get through; afterwards OUT2 is back but the
  // controller masks every line.
  put(mcr, mcr_dtr);
  idle_for(3);
  put(mcr, mcr_dtr | mcr_out2);
  port_write(pic::first_mask, 0xFF);
  idle_for(3);
  EXPECT_THAT(causes, IsEmpty());
  port_write(pic::first_mask, 0);
  idle_for(1);
  EXPECT_EQ(received, "kept");
}

TEST_F(Uart, AHandlerThatIgnoresTheChipIsNotCalledForEver) {
  static int calls = 0;
  set_irq_handler(irq, [] {
    ++calls;
    port_write(pic::first_command, pic::end_of_interrupt);
  });
  far.write("x");
  idle_for(5);
  EXPECT_EQ(calls, 1);
}

TEST_F(Uart, DroppingDtrTakesTheCarrierAwayForASecond) {
  // In the modem status register each change bit lies four below its state bit.
  constexpr int carrier_changed = msr_carrier >> 4;
  put(mcr, mcr_out2);
  put(data, '!');
  // DTR stays low throughout: the carrier is still gone after 16 ticks and back by 20.
  idle_for(16);
  EXPECT_THAT(statuses, ElementsAre(msr_cts | msr_dsr | carrier_changed));
  idle_for(4);
  EXPECT_EQ(statuses.back(), msr_cts | msr_dsr | msr_carrier | carrier_changed);
  EXPECT_EQ(far.read(), "!");
}

TEST_F(Uart, TheTransmitterWaitsForAFarEndThatDoesNotRead) {
  std::string sent;
  const auto send_while_empty = [&] {
    // The pattern repeats every 251 bytes, so a lost block of 256 would shift it and show.
    while (get(lsr) & lsr_holding_empty)
      put(data, sent.append(1, static_cast<char>(sent.size() % 251)).back());
  };
  for (int i = 0; i < 100; ++i) {
    send_while_empty();
    idle_for(1);
  }
  // A transmitter that never filled up would keep the loop above from ending or pass this bound.
  EXPECT_LT(sent.size(), 100'000u);

  std::string arrived;
  while (arrived.size() < sent.size()) {
    arrived += far.read();
    idle();
  }
  EXPECT_TRUE(arrived == sent);
  EXPECT_TRUE(get(lsr) & lsr_holding_empty);
}

}  // namespace
}  // namespace pc::uart
