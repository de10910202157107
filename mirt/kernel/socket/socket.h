#pragma once

#include <cstdint>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/socket_handle.h"

/// Sockets: one kind of handle, a number from 128, onto TCP, UDP, raw IP, AX.25 links, the AX.25 UI
/// channel and local pipes.
///
/// A call that fails returns -1, or null, and leaves in `errno` a `sock_error` or the value of the alert
/// that ended its wait. A socket is released when its last reference is closed, and not before.
namespace mirt {

namespace sock_error {
constexpr int no_free_socket = 1;
constexpr int bad_socket = 2;
constexpr int not_supported = 3;
constexpr int kind_not_supported = 4;
constexpr int family_not_supported = 5;
constexpr int invalid = 6;
constexpr int no_address = 7;
constexpr int not_connected = 8;
constexpr int connect_failed = 9;
constexpr int bad_local_address = 10;
constexpr int in_use = 11;
constexpr int would_block = 12;
constexpr int interrupted = 13;
constexpr int ui_slot_taken = 14;
}  // namespace sock_error

/// The lowest socket number; slot i of the table is socket `first_socket` + i.
constexpr int first_socket = 128;

struct sock_record;

/// Sockets in the table: the -s option, set before `sock_table_init`.
extern int socket_count;

/// Makes the table, once.
void sock_table_init();

/// The record of a socket in use, or null.
sock_record* sock_lookup(int s);

/// One more reference; 0, or -1 for a socket not in use.
int sock_add_ref(int s);

/// Drops one reference; the last releases the socket. Never waits.
int sock_close(int s);

}  // namespace mirt
