#pragma once

#include "zorv/kernel/core/socket_handle.h"

namespace zorv {

/// The File socket on the standard output, where traces go unless they are sent elsewhere.
const Socket& console_trace_socket();

}  // namespace zorv
