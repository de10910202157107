#pragma once

#include <string_view>

#include "zorv/services/store/lock.h"

/// The bulletin IDs that the node has seen, so that it takes no bulletin twice.
namespace zorv {

/// Whether the ID is one of the node's own or is in the history. Never waits.
bool bid_known(std::string_view bid);

/// Appends it, with the time. May wait.
bool store_bid(std::string_view bid);

/// Waits up to a minute for the lock on `paths.Historyfile`; the timer process tries once.
[[nodiscard]] FileLock lock_bid_history();

}  // namespace zorv
