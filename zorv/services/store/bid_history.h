#pragma once

#include <string>
#include <string_view>

#include "zorv/services/store/lock.h"

/// The bulletin IDs that the node has seen, so that it takes no bulletin twice.
namespace zorv {

/// `mbox haddress`, the node's hierarchical address. Its own IDs end in the first part of this, or of the
/// host name while this is empty.
inline std::string hierarchical_address;

/// Whether the ID is one of the node's own or is in the history. Never waits.
bool bid_known(std::string_view bid);

/// Appends it, with the time. May wait.
bool store_bid(std::string_view bid);

/// Waits up to a minute for the lock on `paths.Historyfile`; the timer process tries once.
[[nodiscard]] FileLock lock_bid_history();

}  // namespace zorv
