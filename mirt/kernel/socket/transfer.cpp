#include "mirt/kernel/socket/transfer.h"

#include <algorithm>
#include <array>

#include "mirt/kernel/socket/socket.h"

namespace mirt {
namespace {

constexpr size_t transfer_block = 2048;
constexpr long progress_step = 1000;

/// Shows progress for every 1000 bytes that `count` has passed since the last call.
class Progress {
 public:
  Progress(int verbosity, bool sending) : verbosity_(verbosity), sending_(sending) {}

  void update(long count) {
    for (; mark_ + progress_step <= count; mark_ += progress_step) {
      if (verbosity_ == 3) out_put_string("#");
      if (verbosity_ == 4) out_printf(sending_ ? "Bytes sent: %ld\n" : "Bytes recv: %ld\n", count);
    }
  }

  void finish() const {
    if (verbosity_ != 0) out_put_string("\n");
  }

 private:
  int verbosity_;
  bool sending_;
  long mark_ = 0;
};

/// Sets the alarm afresh before each wait for the peer, when there is a limit.
class IdleLimit {
 public:
  explicit IdleLimit(uint32_t ms) : ms_(ms) {}
  IdleLimit(const IdleLimit&) = delete;
  IdleLimit& operator=(const IdleLimit&) = delete;
  ~IdleLimit() {
    if (ms_ != 0) proc_alarm_ms(0);
  }

  void rearm() const {
    if (ms_ != 0) proc_alarm_ms(ms_);
  }

 private:
  uint32_t ms_;
};

/// Whether a failed character read was cut short by an alert, and not by the end of the stream.
bool was_alerted(int error) {
  return error != 0 && error != sock_error::not_connected && error != sock_error::bad_socket;
}

}  // namespace

long send_file_over_socket(pc::File& file, int s, bool binary, int verbosity, uint32_t idle_ms) {
  Progress progress(verbosity, true);
  const IdleLimit idle(idle_ms);
  long count = 0;
  if (binary) {
    sock_set_mode(s, sock_mode::binary);
    for (;;) {
      Packet block = buf_alloc_wait(transfer_block);
      const MutableBytes room = block.room();
      const size_t got = file.read(room.first(std::min(room.size(), transfer_block)));
      if (got == 0) break;
      block.commit(got);
      count += static_cast<long>(got);
      idle.rearm();
      if (sock_send_buffer(s, std::move(block)) == -1) return -1;
      progress.update(count);
    }
  } else {
    const int flush_char = sock_set_flush_char(s, no_flush_char);
    sock_set_mode(s, sock_mode::ascii);
    for (int c; (c = file.get()) != -1;) {
      idle.rearm();
      if (sock_put_char(s, c) == -1) {
        count = -1;
        break;
      }
      progress.update(++count);
    }
    idle.rearm();
    if (sock_flush(s) == -1) count = -1;
    sock_set_flush_char(s, flush_char);
  }
  if (file.failed()) count = -1;
  progress.finish();
  return count;
}

long receive_file_from_socket(pc::File* file, int s, bool binary, int verbosity, uint32_t idle_ms) {
  Progress progress(verbosity, false);
  const IdleLimit idle(idle_ms);
  long count = 0;
  if (binary) {
    sock_set_mode(s, sock_mode::binary);
    for (;;) {
      Packet chain;
      idle.rearm();
      const int got = sock_recv_buffer(s, &chain);
      if (got == 0) break;
      if (got == -1) return -1;
      count += got;
      progress.update(count);
      if (file) {
        if (buf_write_file(*file, chain) == -1) return -1;
      } else {
        sock_send_buffer(current_process->output, std::move(chain));
      }
    }
  } else {
    sock_set_mode(s, sock_mode::ascii);
    int c;
    while ((idle.rearm(), c = sock_get_char(s)) != -1) {
      if (file ? !file->put(static_cast<char>(c)) : out_put_char(c) == -1) {
        count = -1;
        break;
      }
      progress.update(++count);
    }
    const int error = sock_errno;
    if (count != -1 && (was_alerted(error) || sock_queue_length(s, 0) == -1)) count = -1;
  }
  if (file && !file->flush()) count = -1;
  progress.finish();
  return count;
}

int file_is_binary(pc::File& file) {
  std::array<uint8_t, 512> start;
  file.seek(0);
  const size_t got = file.read(start);
  int binary = 0;
  for (size_t i = 0; i < got; ++i) {
    if (start[i] >= 0x80) {
      binary = 1;
      break;
    }
  }
  file.seek(0);
  return binary;
}

bool receive_dotted_text(int s, size_t size,
                         const std::function<void(std::string& piece, bool line_start)>& take) {
  bool line_start = true;
  for (;;) {
    std::string piece;
    if (sock_read_line(s, &piece, size) == -1) return false;
    const bool whole = piece.ends_with('\n');
    if (line_start) {
      if (piece == ".\n") return true;
      if (piece.starts_with("..")) piece.erase(0, 1);
    }
    take(piece, line_start);
    line_start = whole;
  }
}

}  // namespace mirt
