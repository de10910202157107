#pragma once

#include <cstdint>
#include <list>

#include "zorv/kernel/core/weak.h"
#include "zorv/net/dns/record.h"

namespace zorv {

/// Times are in milliseconds.
struct dns_server {
  uint32_t address = 0;
  uint32_t timeout = 0;
  uint32_t srtt = 0;
  uint32_t mdev = 0;
  uint32_t queries = 0;
  uint32_t responses = 0;
  uint32_t timeouts = 0;
  Anchor anchor;
};

/// The one that answered last comes first.
inline std::list<dns_server> dns_servers;

/// The records with data that answer any of the questions. Unless the cache or the domain file has a
/// live answer, the servers are asked the first of them. May wait.
RecordList dns_query(const RecordList& questions);

/// What the cache, or else the domain file, has: expired and negative records too. May yield.
RecordList dns_known_records(const RecordList& questions);

}  // namespace zorv
