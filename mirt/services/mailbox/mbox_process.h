#pragma once

#include <cstddef>

/// What the files of the "mbox" process share: the login, the visit and the line reader.
namespace mirt {

constexpr size_t line_size = 128;

/// Forgets that the socket's last line stopped at its limit; true when it had.
bool take_cut(int s);

}  // namespace mirt
