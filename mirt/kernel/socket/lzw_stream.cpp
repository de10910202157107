/*
 * Turns on compression for a socket, setting the coders of both directions or neither.
 */
#include "mirt/kernel/socket/lzw_codec.h"
#include "mirt/kernel/socket/record.h"

namespace mirt {

uint16_t lzw_bits_setting = lzw_most_bits;
int lzw_mode_setting = lzw_mode::compact;

void lzw_init(int s, int max_width, int mode) {
  sock_record* socket = sock_lookup(s);
  if (!socket) return;
  const Weak<sock_record> alive = socket;
  Owned<lzw_state> sender = lzw_new_sender(max_width, mode);
  Owned<lzw_state> receiver = lzw_new_receiver();
  // The record is tested again, since it may have gone while the coders were made.
  if (!alive || !sender || !receiver) return;
  socket->lzw_send = std::move(sender);
  socket->lzw_receive = std::move(receiver);
}

}  // namespace mirt
