#include "platform/uart_chip.h"

#include <utility>

#include "platform/ports.h"

namespace pc {

using namespace uart;

namespace {

/// One load can hold eight frames, and a reader may yield after each. A busy program gets its next load
/// only after this many looks at the devices, each of which is many switches from the last.
constexpr int busy_looks_per_load = 4;

constexpr uint8_t ier_bits = 0x0F;
constexpr uint8_t mcr_bits = 0x1F;
constexpr uint8_t msr_changes = 0x0F;

size_t trigger_level(uint8_t fifo_control) {
  constexpr size_t levels[] = {1, 4, 8, 14};
  return levels[fifo_control >> 6];
}

}  // namespace

UartChip::UartChip(SerialLine line, unsigned irq)
    : line_(std::move(line)),
      irq_(irq),
      mcr_(line_.controls()),
      msr_(line_.status()),
      divisor_{static_cast<uint8_t>(top_speed / line_.speed()), 0} {}

uint8_t UartChip::read(unsigned offset) {
  unanswered_ = false;
  if (offset <= dlm && divisor_is_latched()) return divisor_[offset];
  switch (offset) {
    case data: return received() > 0 ? fifo_[fifo_next_++] : 0;
    case ier: return ier_;
    case iir: return read_identification();
    case lcr: return lcr_;
    case mcr: return mcr_;
    case lsr: return read_line_status();
    case msr: return std::exchange(msr_, msr_ & ~msr_changes);
    default: return scratch_;
  }
}

void UartChip::write(unsigned offset, uint8_t value) {
  unanswered_ = false;
  if (offset <= dlm && divisor_is_latched()) {
    divisor_[offset] = value;
    return;
  }
  switch (offset) {
    case data: transmit(value); break;
    case ier: enable_interrupts(value); break;
    case fcr: control_fifos(value); break;
    case lcr: control_line(value); break;
    case mcr:
      mcr_ = value & mcr_bits;
      line_.set_controls(value);
      break;
    case lsr:
    case msr: break;
    default: scratch_ = value;
  }
}

// In order of priority. The line never has an error to report. A load that stops short of the trigger
// level is all that the host had, so its character time-out is due at once.
uint8_t UartChip::pending_cause() const {
  if ((ier_ & ier_received) && received() > 0) {
    return received() < trigger_level(fcr_) ? iir_received | iir_timeout : iir_received;
  }
  if ((ier_ & ier_transmitter_empty) && emptiness_unreported_) return iir_transmitter_empty;
  if ((ier_ & ier_modem_status) && (msr_ & msr_changes)) return iir_modem_status;
  return iir_nothing_pending;
}

uint8_t UartChip::read_identification() {
  const uint8_t cause = pending_cause();
  if (cause == iir_transmitter_empty) emptiness_unreported_ = false;
  return cause | (fcr_ & fcr_enable ? iir_fifos_enabled : 0);
}

uint8_t UartChip::read_line_status() const {
  return (received() > 0 ? lsr_data_ready : 0) |
         (holding_empty_ ? lsr_holding_empty | lsr_transmitter_idle : 0);
}

void UartChip::transmit(uint8_t byte) {
  line_.send(byte);
  holding_empty_ = emptiness_unreported_ = line_.has_room();
}

void UartChip::enable_interrupts(uint8_t value) {
  if (value & ~ier_ & ier_transmitter_empty) emptiness_unreported_ = holding_empty_;
  ier_ = value & ier_bits;
}

void UartChip::control_fifos(uint8_t value) {
  if (!(value & fcr_enable)) value = 0;
  if ((value & fcr_clear_receiver) || ((value ^ fcr_) & fcr_enable)) fifo_next_ = fifo_end_;
  fcr_ = value;
}

// The speed changes as the latch closes, when both halves of the divisor are in.
void UartChip::control_line(uint8_t value) {
  const bool latch_closes = lcr_ & ~value & lcr_divisor_latch;
  lcr_ = value;
  const uint32_t divisor = divisor_[dlm] << 8 | divisor_[dll];
  if (latch_closes && divisor != 0) line_.set_speed(top_speed / divisor);
}

void UartChip::follow_line() {
  if (!holding_empty_ && line_.has_room()) holding_empty_ = emptiness_unreported_ = true;

  const uint8_t status = line_.status();
  const uint8_t changed = (status ^ msr_) & ~(status & msr_ring);  // a ring counts when it ends
  msr_ = status | (msr_ & msr_changes) | changed >> 4;
}

bool UartChip::can_interrupt() const { return (mcr_ & mcr_out2) && !unanswered_ && irq_is_open(irq_); }

bool UartChip::can_load(Occasion occasion) const {
  return line_.has_input() && received() == 0 && (ier_ & ier_received) &&
         (occasion == Occasion::idle || looks_since_load_ >= busy_looks_per_load);
}

bool UartChip::prepare(Occasion occasion, pollfd& watch) {
  line_.prepare(watch);
  follow_line();
  return can_interrupt() && (can_load(occasion) || pending_cause() != iir_nothing_pending);
}

void UartChip::service(Occasion occasion, short revents) {
  line_.service(revents);
  follow_line();
  if (!can_interrupt()) return;

  if (looks_since_load_ < busy_looks_per_load) ++looks_since_load_;
  if (can_load(occasion)) {
    fifo_next_ = 0;
    fifo_end_ = line_.receive(std::span(fifo_).first(fcr_ & fcr_enable ? fifo_.size() : 1));
    looks_since_load_ = 0;
  }
  if (pending_cause() != iir_nothing_pending) {
    unanswered_ = true;
    raise_irq(irq_);
  }
}

}  // namespace pc
