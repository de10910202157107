#pragma once

#include <string>

/// Putting the spool in order after a crash, or after another program has been at it.
namespace zorv {

/// Rebuilds every stale index in the mail spool, or with `force` all of them, but for locked areas.
/// May wait.
void check_all_indexes(bool force);

// These spare the locks that this run holds, since the start-up script has started servers already.

/// Frees the queue's jobs, the bulletin-ID history and the areas of the mail spool. May wait.
void remove_stale_locks();

/// An area that was locked may have been left in mid-message, so its text is closed off and its index
/// rebuilt. May wait.
void remove_stale_area_locks(const std::string& spool);

/// Frees the news history and the record of polls.
void release_news_locks();

}  // namespace zorv
