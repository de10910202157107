#include "zorv/kernel/socket/transfer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <numeric>

#include "zorv/kernel/socket/stream.h"

namespace zorv {
namespace {

constexpr size_t block_size = 4096;

/// Counts the bytes of a transfer, and shows them as they pass.
class Meter {
 public:
  Meter(Progress progress, const char* label) : progress_(progress), label_(label) {}

  void add(size_t bytes) {
    total_ += static_cast<int64_t>(bytes);
    for (; progress_ != Progress::none && total_ - shown_ >= step; shown_ += step) {
      if (progress_ == Progress::hashes) {
        out_put_char('#');
      } else {
        out_printf("%s : %ld\r", label_, total_);
      }
    }
  }

  /// The transfer's result.
  int64_t finish(bool succeeded) const {
    if (progress_ != Progress::none) out_put_char('\n');
    return succeeded ? total_ : -1;
  }

 private:
  static constexpr int64_t step = 1000;

  Progress progress_;
  const char* label_;
  int64_t total_ = 0;
  int64_t shown_ = 0;
};

bool send_binary(pc::File& file, int s, Meter& meter) {
  for (;;) {
    Packet block = buf_alloc_wait(block_size);
    const size_t length = file.read(block.room().first(block_size));
    if (length == 0) return true;
    block.commit(length);
    if (sock_send_buffer(s, std::move(block)) == -1) return false;
    meter.add(length);
  }
}

/// How many more lines the user wants to see.
int ask_for_more(const Paging& paging) {
  switch (paging.prompt()) {
    case -1:
    case 'q':
    case 'Q': return 0;
    case '\r':
    case '\n': return 1;
    default: return paging.page_lines;
  }
}

bool send_lines(pc::File& file, int s, Meter& meter, const Paging& paging) {
  int lines_left = paging.page_lines;
  for (int c = file.get(); c != -1; c = file.get()) {
    if (sock_put_char(s, static_cast<char>(c)) == -1) return false;
    meter.add(1);
    if (c != '\n' || paging.page_lines <= 0 || --lines_left > 0) continue;
    lines_left = ask_for_more(paging);
    if (lines_left == 0) break;
  }
  return true;
}

bool send_text(pc::File& file, int s, Meter& meter, const Paging& paging) {
  // Full packets, and not one for each line.
  const int flush_char = sock_set_flush_char(s, no_flush_char);
  const bool sent = send_lines(file, s, meter, paging) && sock_flush(s) != -1;
  sock_set_flush_char(s, flush_char);
  return sent;
}

bool write_packet(pc::File& file, const Packet& packet) {
  for (const Bytes piece : packet) {
    if (!file.write(piece)) return false;
  }
  return true;
}

bool receive_binary(pc::File* file, int s, Meter& meter) {
  for (;;) {
    Packet packet;
    const int length = sock_recv_buffer(s, packet);
    if (length <= 0) return length == 0;
    if (!file) {
      if (sock_send_buffer(current_process->output, std::move(packet)) == -1) return false;
    } else if (!write_packet(*file, packet)) {
      return false;
    }
    meter.add(static_cast<size_t>(length));
  }
}

bool receive_text(pc::File* file, int s, Meter& meter) {
  for (int c = sock_get_char(s); c != -1; c = sock_get_char(s)) {
    const bool written = file ? file->put(static_cast<char>(c)) : out_put_char(static_cast<char>(c)) != -1;
    if (!written) return false;
    meter.add(1);
  }
  return errno == 0;
}

}  // namespace

int64_t send_file_over_socket(pc::File& file, int s, bool binary, Progress progress, const Paging& paging) {
  Meter meter(progress, "Bytes sent");
  sock_set_mode(s, binary ? SocketMode::binary : SocketMode::ascii);
  const bool sent = binary ? send_binary(file, s, meter) : send_text(file, s, meter, paging);
  return meter.finish(sent && !file.failed());
}

int64_t receive_file_from_socket(pc::File* file, int s, bool binary, Progress progress) {
  Meter meter(progress, "Bytes recv");
  sock_set_mode(s, binary ? SocketMode::binary : SocketMode::ascii);
  const bool received = binary ? receive_binary(file, s, meter) : receive_text(file, s, meter);
  return meter.finish(received && (!file || file->flush()));
}

bool file_is_binary(pc::File& file) {
  std::array<uint8_t, 512> start;
  file.seek(0);
  const Bytes sample = Bytes(start).first(file.read(start));
  file.seek(0);
  return std::any_of(sample.begin(), sample.end(), [](uint8_t byte) { return byte >= 0x80; });
}

int64_t file_length(pc::File& file) {
  file.seek_end();
  return file.tell();
}

uint32_t file_checksum(pc::File& file, int64_t count) {
  // Opened once more, since a file in text mode would hide its CRs.
  file.flush();
  pc::File bytes = pc::open(file.path(), "rb");
  std::array<uint8_t, block_size> block;
  uint32_t sum = 0;
  int64_t summed = 0;
  while (bytes && summed < count) {
    const auto wanted = static_cast<size_t>(std::min<int64_t>(count - summed, block_size));
    const size_t length = bytes.read(MutableBytes(block).first(wanted));
    if (length == 0) break;
    sum = std::accumulate(block.data(), block.data() + length, sum);
    summed += static_cast<int64_t>(length);
  }
  file.seek(summed);
  return sum;
}

}  // namespace zorv
