/*
 * Carries bytes between a UART and a host device that is opened non-blocking. prepare() writes
 * what send() has queued and names the events to poll for; service() takes the events, reads one
 * batch and, when the tick count has changed, refreshes the modem status and output count or tries
 * to open a lost device again. Hang-ups and hard errors in reading or writing lead to
 * lose_device(), which sets descriptor_ to -1. real_ separates devices that answer for their modem
 * lines from those whose status is made up here.
 */
#include "platform/serial_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/clock.h"
#include "platform/uart.h"

namespace pc {
namespace {

constexpr uint64_t ticks_in_a_second = 18;
constexpr size_t unpaced_backlog = 4096;
constexpr uint8_t both_controls = uart::mcr_dtr | uart::mcr_rts;

constexpr std::pair<uint32_t, speed_t> host_speeds[] = {
    {50, B50},     {75, B75},       {110, B110},     {150, B150},     {300, B300},
    {600, B600},   {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

bool make_raw(int descriptor) {
  termios settings{};
  if (tcgetattr(descriptor, &settings) < 0) return false;
  cfmakeraw(&settings);
  settings.c_iflag &= ~(IXOFF | IXANY);
  settings.c_cflag &= ~(CRTSCTS | CSTOPB);
  // CLOCAL makes the host ignore the carrier, so a fall of DCD shows up as a status bit and does
  // not hang up the device.
  settings.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(descriptor, TCSANOW, &settings) == 0;
}

bool must_try_later() { return errno == EAGAIN || errno == EINTR; }

}  // namespace

int SerialLine::plug_into(std::string path) {
  path_ = std::move(path);
  controls_ = both_controls;  // as the host leaves them on opening
  return open_device();
}

// Also used for opening again, so the last speed and controls are applied here and a returning
// device gets what the program had set. real_ must be known before that, as both calls do nothing
// without it.
int SerialLine::open_device() {
  const int descriptor = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return errno;
  if (!make_raw(descriptor)) {
    const int error = errno;
    close(descriptor);
    return error;
  }
  descriptor_ = descriptor;
  int lines = 0;
  real_ = ioctl(descriptor_, TIOCMGET, &lines) == 0;
  apply_speed();
  apply_controls();
  status_ = sense_status();
  return 0;
}

// Input that was already read stays and can still be received.
void SerialLine::lose_device() {
  close(std::exchange(descriptor_, -1));
  real_ = false;
  output_.clear();
  queued_in_host_ = 0;
  host_is_full_ = false;
  reopen_tick_ = ticks() + ticks_in_a_second;
  // CTS stays as it was, because its first change would turn a driver's flow control on.
  status_ &= uart::msr_cts;
}

size_t SerialLine::receive(std::span<uint8_t> buffer) {
  const size_t count = std::min(buffer.size(), input_end_ - input_next_);
  std::copy_n(input_.begin() + input_next_, count, buffer.begin());
  input_next_ += count;
  return count;
}

void SerialLine::send(uint8_t byte) {
  if (descriptor_ >= 0) output_.push_back(byte);
}

// A real line holds just enough to stay busy from one tick to the next (ten bits a byte, for two ticks),
// so that little more leaves after CTS has fallen, and the program sees its own queue grow.
size_t SerialLine::backlog_limit() const {
  // At 9600 bits a second this is 1 + 960 * 2 / 18 = 107 bytes. The 1 keeps a byte's room at 50,
  // where the division gives 0.
  return real_ ? 1 + speed_ / 10 * 2 / ticks_in_a_second : unpaced_backlog;
}

void SerialLine::set_speed(uint32_t bits_per_second) {
  speed_ = bits_per_second;
  apply_speed();
}

void SerialLine::apply_speed() {
  termios settings{};
  if (!real_ || tcgetattr(descriptor_, &settings) < 0) return;
  // A divisor only comes close to some speeds, and the host has only these.
  speed_t nearest = B50;
  // The table must stay in ascending order: the last entry not above speed_ wins, so 14400 gives
  // 9600, and anything below 50 stays at 50.
  for (const auto& [speed, code] : host_speeds) {
    if (speed <= speed_) nearest = code;
  }
  cfsetspeed(&settings, nearest);
  tcsetattr(descriptor_, TCSANOW, &settings);
}

void SerialLine::set_controls(uint8_t controls) {
  controls &= both_controls;
  const uint8_t before = std::exchange(controls_, controls);
  if (controls == before) return;
  apply_controls();
  const bool dtr_fell = before & ~controls & uart::mcr_dtr;
  // Without modem lines, dropping DTR plays a hang-up: the carrier goes at once, and
  // sense_status() shows it again 18 ticks later.
  if (dtr_fell && !real_) {
    carrier_tick_ = ticks() + ticks_in_a_second;
    status_ &= ~uart::msr_carrier;
  }
}

void SerialLine::apply_controls() {
  if (!real_) return;
  const int raised =
      (controls_ & uart::mcr_dtr ? TIOCM_DTR : 0) | (controls_ & uart::mcr_rts ? TIOCM_RTS : 0);
  const int dropped = (TIOCM_DTR | TIOCM_RTS) & ~raised;
  ioctl(descriptor_, TIOCMBIS, &raised);
  ioctl(descriptor_, TIOCMBIC, &dropped);
}

uint8_t SerialLine::sense_status() const {
  if (!real_) return uart::msr_cts | uart::msr_dsr | (ticks() >= carrier_tick_ ? uart::msr_carrier : 0);
  int lines = 0;
  if (ioctl(descriptor_, TIOCMGET, &lines) < 0) return status_;
  return (lines & TIOCM_CTS ? uart::msr_cts : 0) | (lines & TIOCM_DSR ? uart::msr_dsr : 0) |
         (lines & TIOCM_RI ? uart::msr_ring : 0) | (lines & TIOCM_CD ? uart::msr_carrier : 0);
}

void SerialLine::flush() {
  const ssize_t written = write(descriptor_, output_.data(), output_.size());
  if (written < 0 && !must_try_later()) return lose_device();
  if (written > 0) {
    output_.erase(output_.begin(), output_.begin() + written);
    // Counted at once, so that has_room() does not see the bytes vanish between leaving output_
    // and the next tick's TIOCOUTQ.
    if (real_) queued_in_host_ += written;
  }
  // After a partial write the rest waits, and prepare() polls for POLLOUT before it writes again.
  host_is_full_ = !output_.empty();
}

// Overwrites the buffer from its start, so it may run only when all input has been taken.
// prepare() sees to that by asking for POLLIN only then.
void SerialLine::fill() {
  const ssize_t count = read(descriptor_, input_.data(), input_.size());
  if (count > 0) {
    input_next_ = 0;
    input_end_ = count;
  } else if (count == 0 || !must_try_later()) {
    lose_device();
  }
}

void SerialLine::each_tick() {
  if (descriptor_ >= 0) {
    status_ = sense_status();
    int queued = 0;
    if (real_) queued_in_host_ = ioctl(descriptor_, TIOCOUTQ, &queued) == 0 ? queued : 0;
  } else if (!path_.empty() && tick_ >= reopen_tick_ && open_device() != 0) {
    reopen_tick_ = tick_ + ticks_in_a_second;
  }
}

void SerialLine::prepare(pollfd& watch) {
  if (!output_.empty() && !host_is_full_) flush();
  watch.events = static_cast<short>((has_input() ? 0 : POLLIN) | (host_is_full_ ? POLLOUT : 0));
  // poll() skips a descriptor of -1. With events of 0 it would still report a hang-up, again and
  // again while input waits to be taken.
  watch.fd = watch.events != 0 ? descriptor_ : -1;
}

void SerialLine::service(short revents) {
  if (revents & POLLOUT) host_is_full_ = false;
  // Input goes before a hang-up reported with it, so the last bytes are not lost; a later read
  // finds the end.
  if (revents & POLLIN) {
    fill();
  } else if (revents & (POLLHUP | POLLERR)) {
    lose_device();
  }
  if (const uint64_t tick = ticks(); std::exchange(tick_, tick) != tick) each_tick();
}

}  // namespace pc
