#pragma once

/// The listings that the mailbox and the finger server share with the console. Both print on the running
/// process's output, return 0 and may wait.
namespace zorv {

/// The heading, and every route that is not private, in table order.
int print_public_routes();

int print_ip_heard();

}  // namespace zorv
