#pragma once

#include <string_view>

#include "platform/drive.h"
#include "zorv/services/store/recipient.h"

namespace zorv {

/// Those of the `smtp` settings that delivery reads.
struct DeliverySettings {
  bool queue_mode = false;  ///< `smtp mode` is queue
  bool quiet = false;       ///< `smtp quiet`
  int trace = 0;            ///< `smtp trace`
};

inline DeliverySettings delivery_settings;

struct Delivery {
  bool succeeded = false;    ///< every recipient's copy is on the disk, in an area or in a queue
  bool queued_back = false;  ///< a job for this host was written, so the message will come in again

  explicit operator bool() const { return succeeded; }
};

/// Appends the message to the local recipients' areas, and queues one job for each remote host; when
/// `smtp mode` is queue, it all goes to the rqueue instead. After a failure, those served stay served.
///
/// The recipients whose areas are busy are queued back to this host as one job. Without `queue_if_busy`
/// (the message is such a job already) the delivery fails instead, provided that nobody was served.
/// May wait.
Delivery deliver_local(pc::File& message, std::string_view sender, const RecipientList& recipients,
                       bool queue_if_busy);

/// Delivery's one call upward, for a message that asks for a receipt. Defined in services/mail. May wait.
void send_return_receipt(pc::File& message, std::string_view address);

}  // namespace zorv
