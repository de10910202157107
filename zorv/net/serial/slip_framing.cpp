/*
 * Turns packets into SLIP byte stuffing and back. The encoder does a whole packet at once; the
 * decoder takes a byte at a time and keeps its place in a `SlipDecoder` between calls, so each
 * line needs its own.
 */
#include "zorv/net/serial/slip_framing.h"

#include <utility>

namespace zorv {
namespace {

constexpr uint8_t escape = 0xDB;
constexpr uint8_t escaped_frame_end = 0xDC;
constexpr uint8_t escaped_escape = 0xDD;

constexpr size_t receive_buffer_size = 100;
constexpr size_t longest_frame = 65535;

uint8_t unescape(SlipDecoder& decoder, uint8_t byte) {
  if (byte == escaped_frame_end) return slip_frame_end;
  if (byte == escaped_escape) return escape;
  // A bad escape is counted, but its byte stays in the frame.
  ++decoder.errors;
  return byte;
}

bool store(Packet& frame, uint8_t byte) {
  if (frame.length() == longest_frame) return false;
  // The last buffer is full at each multiple of 100, so byte 201 starts the third one.
  if (frame.length() % receive_buffer_size == 0) {
    Packet more = buf_alloc(receive_buffer_size);
    if (!more) return false;
    more.room()[0] = byte;
    more.commit(1);
    buf_append(frame, std::move(more));
  } else {
    frame.room()[0] = byte;
    frame.commit(1);
  }
  return true;
}

}  // namespace

Packet slip_frame_encode(Packet packet) {
  // Room for the worst case, where each byte becomes two, and for both frame ends. C0 DB goes out
  // as C0 DB DC DB DD C0.
  Packet encoded = buf_alloc(2 * packet.length() + 3);
  if (!encoded) return {};
  uint8_t* const first = encoded.room().data();
  uint8_t* out = first;
  *out++ = slip_frame_end;
  for (const Bytes piece : packet) {
    for (const uint8_t byte : piece) {
      if (byte == slip_frame_end || byte == escape) {
        *out++ = escape;
        *out++ = byte == escape ? escaped_escape : escaped_frame_end;
      } else {
        *out++ = byte;
      }
    }
  }
  *out++ = slip_frame_end;
  encoded.commit(out - first);
  return encoded;
}

Packet slip_byte_decode(SlipDecoder& decoder, uint8_t byte) {
  if (byte == slip_frame_end) {
    decoder.discarding = false;
    // After a discarded frame this is empty, so the caller sees nothing of it.
    return std::exchange(decoder.frame, {});
  }
  if (byte == escape) {
    decoder.escaped = true;
    return {};
  }
  if (std::exchange(decoder.escaped, false)) byte = unescape(decoder, byte);
  if (!decoder.discarding && !store(decoder.frame, byte)) {
    decoder.frame = {};
    decoder.discarding = true;
  }
  return {};
}

}  // namespace zorv
