#pragma once

/// The tables that the `tcp` commands print. Printing may wait.
namespace mirt {

/// `tcp status` without a record: the counters, then a line for each record.
int tcp_listing();

}  // namespace mirt
