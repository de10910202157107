#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/drive.h"

/// Mail that the node itself sends. These read the message from its start, and may wait.
namespace zorv {

enum class Sending {
  done,
  refused,  ///< there is nobody to send it to, so trying again is useless
  failed,   ///< it could not be stored
};

/// Sends the message to one address. With a sender it is queued for our own SMTP server; without, it is
/// delivered at once.
Sending route_mail(pc::File& message, std::string_view sender, std::string_view address);

/// Sends the message back with the lines that tell why it failed: to its "Errors-To:", else to the sender.
Sending return_mail(pc::File& message, std::string_view sender, std::span<const std::string> transcript);

}  // namespace zorv
