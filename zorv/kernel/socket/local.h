#pragma once

namespace zorv {

/// The garbage hook: gathers what is queued on each local stream socket into one buffer.
void local_sock_gc();

}  // namespace zorv
