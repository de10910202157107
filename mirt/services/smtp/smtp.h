#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/services/store/store.h"
#include "platform/drive.h"

/// Mail in and out of the node: the SMTP server, delivery, and the queue's SMTP client.
namespace mirt {

/// The length that the socket calls take for an internet address.
constexpr int socket_address_length = 16;

/// The `smtp` settings, of the client and of the server.
struct SmtpSettings {
  bool batch = true;
  uint32_t gateway = 0;
  bool lzw = true;
  uint16_t maxclient = 10;
  bool queue_mode = false;  ///< `smtp mode queue`: all received mail goes to the relay queue
  uint16_t quiet = 0;
  bool trace = false;
};
extern SmtpSettings smtp_settings;

/// The queue runner's period.
extern timer_record smtp_queue_timer;

/// The host's address, or the gateway's when it has none (which may be 0). May wait.
uint32_t resolve_mail_host(std::string_view host);

/// Where the address's mail goes; none when it is unacceptable. May cut the host off a local address.
/// May wait.
std::optional<RecipientKind> mail_address_check(std::string& address);

/// Adds the alias's members, or the address itself.
void expand_alias(RecipientList& list, std::string_view address);

/// Whether every recipient was handled, or a mail file, a job or the news could not be written, which
/// stopped the delivery.
enum class Delivery { done, failed };

/// Delivers the message to every recipient. May wait.
Delivery mail_deliver(pc::File& message, std::string_view sender, RecipientList& recipients);

/// Failed when the address is unacceptable, else as `mail_deliver`.
Delivery mail_deliver_to_address(pc::File& message, std::string_view sender, std::string address);

/// Sends "Failed mail" (with the transcript) or a "Return receipt" about the message. 0 when a notice
/// went, -1 when there was no one to send it to, or no file for it.
int return_mail(pc::File& message, std::string_view address, const std::vector<std::string>& transcript,
                bool failed);

/// The server on one connection, reading from `input` and answering on `output`. The listener gives the
/// connection's one socket as both; a caller may give a socket to read and another to write. May wait.
void smtp_serve(int input, int output);

/// `start smtp [port]`, `stop smtp`.
int smtp_start(Args argv);
int smtp_stop(Args argv);

/// Runs the queue in the calling process, for every destination (0) or for one address. Returns 0.
int smtp_daemon(uint32_t target);

/// `smtp ...`
int smtp_command(Args argv);

}  // namespace mirt
