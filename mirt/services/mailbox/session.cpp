// The table of the mailbox's records: one for each user, and one for each forwarding session.

#include "mirt/kernel/core/heap.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/smtp/smtp.h"

namespace mirt {

std::array<Owned<mbox_session>, mbox_slots> mbox_sessions;

mbox_session* new_mbox_session() {
  for (int slot = 0; slot < mbox_slots; ++slot) {
    if (mbox_sessions[slot]) continue;
    mbox_sessions[slot] = heap_new<mbox_session>();
    if (!mbox_sessions[slot]) return nullptr;
    mbox_sessions[slot]->slot = slot;
    ++mailbox_user_count;
    return mbox_sessions[slot].get();
  }
  return nullptr;
}

void free_mbox_session(mbox_session* record) {
  if (!record) return;
  const int slot = record->slot;
  if (slot < 0 || slot >= mbox_slots || mbox_sessions[slot].get() != record) return;
  mail_area_update(*record);
  mbox_sessions[slot].reset();
  // Mail that the user entered leaves at once.
  smtp_daemon(0);
  --mailbox_user_count;
}

}  // namespace mirt
