#pragma once

#include <cstdint>

#include "zorv/net/dns/record.h"

/// The records that were used or learned last. Nothing here waits.
namespace zorv {

struct DnsCacheSettings {
  int16_t cache_size = 20;   ///< records kept, besides the latest answer
  int16_t cache_wait = 300;  ///< seconds from the last answer to the rewrite of the domain file
  bool cache_update = true;  ///< whether it is rewritten at all
  bool cache_clean = false;  ///< and whether expired records are left out then
};
inline DnsCacheSettings dns_cache_settings;

/// Takes out the records that match any of the keys, and ages and trims the rest.
RecordList cache_take_matches(const RecordList& keys);

/// Puts the records in front, in place of those that they match.
void cache_add(const RecordList& records);

/// Ages and trims the cache, and gives what is left, newest first. Good until a wait.
RecordList& cache_records();

}  // namespace zorv
