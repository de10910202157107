#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/net/dns/message.h"
#include "platform/drive.h"

/// The records that lookups search: a list per type in memory, backed by the zone file.
namespace mirt {

/// The domain suffix, which always ends with "."; nothing until `domain suffix` sets one.
extern std::optional<std::string> domain_suffix;

/// Set by `domain load`: lookups and stores then use the memory lists alone.
extern bool memory_mode;

/// One list per type 0 to TXT, appended at the end; nothing is ever taken out.
extern std::array<std::vector<resource_record>, dns_type::last_known + 1> record_lists;

/// The distinct origins of the records in memory, in the order they came. Once `domain load` has run,
/// the first is the empty origin, under which `domain save` writes the records that have none.
extern std::vector<std::shared_ptr<const std::string>> origin_list;

/// The shared string of that origin in `origin_list`, added when missing.
std::shared_ptr<const std::string> origin_list_find(std::string_view origin);

/// One scan of the zone file, and where a lookup in a memory list stopped, so that repeated lookups
/// of one name return one record after the other.
struct zone_reader_state {
  std::string previous_name;
  uint32_t ttl = 3600;
  uint16_t rclass = class_in;
  std::shared_ptr<const std::string> origin;
  /// Origins go into `origin_list` as they are read: the scan of `domain load`.
  bool loading = false;
  /// The next record of the memory list to look at, and whether the memory list is done with and the
  /// file is being read for this type.
  size_t next_in_memory = 0;
  bool in_file = false;
};

/// A scan for a lookup: TTL 3600, class IN.
zone_reader_state lookup_scan_state();

/// Whether the record answers for the name (without its final "."), with the domain suffix.
bool domain_name_matches(const resource_record& record, std::string_view name);

/// The next record read from the file from where it stands that is of class IN, of the type (any for
/// ANY) and answers for the name; at the end the file is rewound and the result is nothing. Yields
/// after every record that does not match, so it may wait.
std::optional<resource_record> dfile_search(pc::File& file, std::string_view name, uint16_t type,
                                            zone_reader_state& state);

/// The next matching record, as a copy; for ANY all of them, in `any_type_order`. Memory first, then
/// the zone file when one is given and the zone is not held in memory. Empty for none. May wait.
std::vector<resource_record> domain_record_find(pc::File* file, std::string_view name, uint16_t type,
                                                zone_reader_state& state);

/// Cuts a fully qualified name at its first "." and gives the rest as its origin from `origin_list`,
/// while that list is in use.
void domain_record_split_origin(resource_record& record);

/// Stores the record, unless the same one is there already: appended to the zone file when one is
/// given, else to its memory list. 0 when the memory list took it, 1 otherwise. May wait.
int domain_cache_add(pc::File* file, resource_record record);

}  // namespace mirt
