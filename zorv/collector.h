#pragma once

namespace zorv {

/// The "gcollect" daemon. Once a second it has the protocols shed memory, if that is short, and trims the
/// heap. It also keeps the status lines up to date.
void gcollect_process();

}  // namespace zorv
