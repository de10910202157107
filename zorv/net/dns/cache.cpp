/*
 * Keeps recent records in one list, newest first. Each access goes through `cache_take_matches`,
 * which ages the records, so no timer is needed.
 */
#include "zorv/net/dns/cache.h"

#include <utility>

#include "platform/clock.h"

namespace zorv {
namespace {

RecordList dns_cache;

/// When the times to live in the cache were last brought up to date.
std::time_t cache_time = 0;

}  // namespace

RecordList cache_take_matches(const RecordList& keys) {
  const std::time_t now = pc::now();
  // Moving `cache_time` on at once counts each second only once. The first call measures from 0,
  // but the cache is still empty then.
  const int64_t elapsed = now - std::exchange(cache_time, now);

  RecordList taken;
  // The list is emptied and refilled in its old order, so the records beyond `cache_size` that
  // fall out are the oldest. Those taken do not count.
  for (resource_record& record : std::exchange(dns_cache, {})) {
    record_age(record, elapsed);
    if (record_matches_any(keys, record)) {
      taken.push_back(std::move(record));
    } else if (std::ssize(dns_cache) < dns_cache_settings.cache_size) {
      dns_cache.push_back(std::move(record));
    }
  }
  return taken;
}

void cache_add(const RecordList& records) {
  if (records.empty()) return;
  // The matches returned here are dropped on purpose, as the new records replace them. The new
  // ones go in untrimmed, so the list may exceed `cache_size` until the next call.
  cache_take_matches(records);
  dns_cache.insert(dns_cache.begin(), records.begin(), records.end());
}

RecordList& cache_records() {
  cache_take_matches({});
  return dns_cache;
}

}  // namespace zorv
