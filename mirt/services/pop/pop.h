#pragma once

#include <cstdint>
#include <string_view>

#include "mirt/kernel/command/command.h"

/// Fetching local mail over TCP: the POP3 server, and the users file that the POP servers share.
namespace mirt {

/// 1 when "/popusers" has a line "user:password:" for exactly this user and password, else 0 (also when
/// the file cannot be read).
int popusers_check(std::string_view user, std::string_view password);

/// 1 when the mail file at `path` is now larger than `folder_size`, its size when the session opened
/// it. When the file cannot be examined "Unable to get old mail folder's status" goes to the socket in the
/// protocol's form of an error, and it gives 0.
int pop_folder_grew(int socket, std::string_view path, int64_t folder_size,
                    const char* error_format = "-ERR %s\n");

/// The POP3 server on one connection, reading from `input` and answering on `output` (the same socket
/// but in tests). May wait.
void pop3_serve(int input, int output);

/// `start pop3 [port]`, `stop pop3`.
int pop3_start(Args argv);
int pop3_stop(Args argv);

}  // namespace mirt
