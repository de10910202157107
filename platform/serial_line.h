#pragma once

#include <poll.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pc {

/// Inside the platform only: what a UART is plugged into, a host's serial device or pseudo-terminal.
/// Reads and writes are batched and never block. With no device, or while it is away, output is discarded.
class SerialLine {
 public:
  /// Returns 0 or an errno value. If the device goes away later, it is opened again once a second.
  int plug_into(std::string path);

  /// Moves received bytes into the buffer and returns their number.
  size_t receive(std::span<uint8_t> buffer);
  bool has_input() const { return input_next_ < input_end_; }

  void send(uint8_t byte);
  bool has_room() const { return output_.size() + queued_in_host_ < backlog_limit(); }

  void set_speed(uint32_t bits_per_second);
  uint32_t speed() const { return speed_; }

  /// DTR and RTS as the bits of the modem control register.
  void set_controls(uint8_t controls);
  uint8_t controls() const { return controls_; }

  /// CTS, DSR, RI and DCD as the bits of the modem status register.
  uint8_t status() const { return status_; }

  /// The two halves of a `Device`.
  void prepare(pollfd& watch);
  void service(short revents);

 private:
  int open_device();
  void lose_device();
  void flush();
  void fill();
  void each_tick();
  void apply_speed();
  void apply_controls();
  uint8_t sense_status() const;
  size_t backlog_limit() const;

  std::string path_;
  int descriptor_ = -1;
  bool real_ = false;  ///< has modem lines and a speed, unlike a pseudo-terminal
  uint32_t speed_ = 9600;
  uint8_t controls_ = 0;
  uint8_t status_ = 0;

  uint64_t tick_ = 0;
  uint64_t reopen_tick_ = 0;
  uint64_t carrier_tick_ = 0;  ///< when a pseudo-terminal's carrier is back after a hang-up

  std::array<uint8_t, 4096> input_{};
  size_t input_next_ = 0;
  size_t input_end_ = 0;
  std::vector<uint8_t> output_;
  size_t queued_in_host_ = 0;
  bool host_is_full_ = false;
};

}  // namespace pc
