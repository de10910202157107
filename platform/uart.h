#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// The 16550A UARTs that PC_UART_<base> wires, as a driver sees them through the I/O ports (ports.h).
///
/// Nothing received is lost: an interrupt brings one FIFO load, and the rest waits in the host until the
/// program's processes have had their turn.
namespace pc {

/// A driver calls this before it touches a UART. Where none is wired it gets one on that IRQ with nothing
/// plugged in, and, the first time, a line for the operator that names the variable.
std::optional<std::string> provide_uart(uint16_t base, unsigned irq);

namespace uart {

/// Registers, as offsets from the base. The base is a multiple of `register_count`.
enum Register : unsigned {
  data = 0,
  ier = 1,  ///< interrupt enable
  iir = 2,  ///< interrupt identification, when read
  fcr = 2,  ///< FIFO control, when written
  lcr = 3,  ///< line control
  mcr = 4,  ///< modem control
  lsr = 5,  ///< line status
  msr = 6,  ///< modem status
  dll = 0,  ///< the divisor's low byte, behind `lcr_divisor_latch`
  dlm = 1,  ///< and its high byte
};
constexpr unsigned register_count = 8;

/// Bits a second at a divisor of 1.
constexpr uint32_t top_speed = 115200;

constexpr uint8_t ier_received = 0x01;
constexpr uint8_t ier_transmitter_empty = 0x02;
constexpr uint8_t ier_modem_status = 0x08;

constexpr uint8_t iir_nothing_pending = 0x01;
constexpr uint8_t iir_cause = 0x06;
constexpr uint8_t iir_modem_status = 0x00;
constexpr uint8_t iir_transmitter_empty = 0x02;
constexpr uint8_t iir_received = 0x04;
constexpr uint8_t iir_timeout = 0x08;
constexpr uint8_t iir_fifos_enabled = 0xC0;

constexpr uint8_t fcr_enable = 0x01;
constexpr uint8_t fcr_clear_receiver = 0x02;
constexpr uint8_t fcr_clear_transmitter = 0x04;
constexpr uint8_t fcr_trigger_1 = 0x00;
constexpr uint8_t fcr_trigger_4 = 0x40;
constexpr uint8_t fcr_trigger_8 = 0x80;
constexpr uint8_t fcr_trigger_14 = 0xC0;

constexpr uint8_t lcr_8n1 = 0x03;
constexpr uint8_t lcr_divisor_latch = 0x80;

constexpr uint8_t mcr_dtr = 0x01;
constexpr uint8_t mcr_rts = 0x02;
constexpr uint8_t mcr_out2 = 0x08;  ///< connects the interrupt line

constexpr uint8_t lsr_data_ready = 0x01;
constexpr uint8_t lsr_overrun = 0x02;
constexpr uint8_t lsr_holding_empty = 0x20;
constexpr uint8_t lsr_transmitter_idle = 0x40;

/// The low four bits tell which of the high four have changed since the register was read.
constexpr uint8_t msr_ring_ended = 0x04;
constexpr uint8_t msr_cts = 0x10;
constexpr uint8_t msr_dsr = 0x20;
constexpr uint8_t msr_ring = 0x40;
constexpr uint8_t msr_carrier = 0x80;

}  // namespace uart
}  // namespace pc
