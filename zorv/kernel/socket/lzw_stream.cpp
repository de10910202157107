#include "zorv/kernel/socket/lzw_stream.h"

#include "zorv/kernel/files/log.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/tcp/tcp.h"

namespace zorv {

uint16_t lzw_bits = lzw_fewest_bits;
LzwMode lzw_mode = LzwMode::compact;
bool lzw_trace = false;

namespace {

/// Once for each stream: a stream that has lost its step is all errors, and would fill the disk.
void log_protocol_error(sock_record& socket) {
  if (std::exchange(socket.lzw->error_logged, true)) return;
  const NoWait no_wait;
  log_event(socket.number, "LZW protocol error, process %s", current_process->name.c_str());
}

std::string ratio_line(const char* label, int64_t compressed, int64_t plain) {
  if (plain == 0) return {};
  return strprintf("%-7s %ld/%ld = %ld%%\n", label, compressed, plain, (plain - compressed) * 100 / plain);
}

}  // namespace

void lzw_init(int s, int bits, LzwMode mode) {
  sock_record* socket = sock_lookup(s);
  if (!socket || socket->lzw) return;
  socket->lzw = heap_construct<lzw_stream>(heap_borrow(sizeof(lzw_stream)), bits, mode);
}

void lzw_encode_char(sock_record& socket, char c) {
  ++socket.lzw->plain_bytes_out;
  socket.lzw->encoder.encode(static_cast<uint8_t>(c), socket.obuf);
}

void lzw_flush(sock_record& socket) { socket.lzw->encoder.flush(socket.obuf); }

int lzw_decode_char(sock_record& socket) {
  lzw_stream& lzw = *socket.lzw;
  while (lzw.decoded_read == lzw.decoded.size()) {
    const int byte = buf_pull_byte(socket.ibuf);
    if (byte == -1) return -1;
    lzw.decoded.clear();
    lzw.decoded_read = 0;
    if (!lzw.decoder.decode(static_cast<uint8_t>(byte), lzw.decoded)) log_protocol_error(socket);
    lzw.plain_bytes_in += std::ssize(lzw.decoded);
    if (const auto peer_bits = lzw.decoder.peer_bits()) lzw.encoder.limit_bits(*peer_bits, socket.obuf);
  }
  return static_cast<uint8_t>(lzw.decoded[lzw.decoded_read++]);
}

std::string lzw_ratio_report(const sock_record& socket) {
  // Only TCP counts what has passed over the connection.
  const TCB* tcb = socket.borrowed_block<TCB>();
  if (!lzw_trace || !socket.lzw || !tcb) return {};
  const TcpTotals totals = tcp_queue_lengths(*tcb);
  return "Compression ratios: compressed/uncompressed:\n" +
         ratio_line("Output:", totals.sent, socket.lzw->plain_bytes_out) +
         ratio_line("Input:", totals.received, socket.lzw->plain_bytes_in);
}

}  // namespace zorv
