#pragma once

#include <cstdint>
#include <string_view>

#include "mirt/kernel/command/command.h"

/// Fetching mail over TCP: the POP3 server, the users file that the POP servers share, and the clients
/// that fetch from other hosts.
namespace mirt {

/// 1 when "/popusers" has a line "user:password:" for exactly this user and password, else 0 (also when
/// the file cannot be read).
int popusers_check(std::string_view user, std::string_view password);

/// 1 when the mail file at `path` is now larger than `folder_size`, its size when the session opened
/// it. When the file cannot be examined "Unable to get old mail folder's status" goes to the socket after the
/// protocol's error prefix, and it gives 0.
int pop_folder_grew(int socket, std::string_view path, int64_t folder_size,
                    std::string_view error_prefix = "-ERR ");

/// The POP3 server on one connection, reading from `input` and answering on `output` (the same socket
/// but in tests). May wait.
void pop3_serve(int input, int output);

/// Start a fetch with the POP2 or the POP3 client, unless one is running; a running fetch only has its
/// timer started again. 0, or 1 when a setting is missing or memory is short.
int pop2_client_kick();
int pop3_client_kick();

/// `pop2` (mirt4's `pop`) and `pop3`, with their subcommands.
int pop2_command(Args argv);
int pop3_command(Args argv);

/// `start pop3 [port]`, `stop pop3`.
int pop3_start(Args argv);
int pop3_stop(Args argv);

}  // namespace mirt
