#include "mirt/net/dns/store.h"

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/zone_file.h"

namespace mirt {

std::optional<std::string> domain_suffix;
bool memory_mode = false;
std::array<std::vector<resource_record>, dns_type::last_known + 1> record_lists;
std::vector<std::shared_ptr<const std::string>> origin_list;

namespace {

std::string_view without_final_dot(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

/// Whether `text` is `head` + "." + `tail`, ignoring case.
bool is_joined(std::string_view text, std::string_view head, std::string_view tail) {
  return text.size() == head.size() + 1 + tail.size() && equal_nocase(text.substr(0, head.size()), head) &&
         text[head.size()] == '.' && equal_nocase(text.substr(head.size() + 1), tail);
}

std::optional<resource_record> find_in_memory(std::string_view name, uint16_t type,
                                              zone_reader_state& state) {
  const auto& list = record_lists[type];
  for (size_t i = state.next_in_memory; i < list.size(); ++i) {
    if (list[i].rclass == class_in && domain_name_matches(list[i], name)) {
      state.next_in_memory = i + 1;
      return list[i];
    }
  }
  state.next_in_memory = 0;
  return std::nullopt;
}

std::optional<resource_record> find_one(pc::File* file, std::string_view name, uint16_t type,
                                        zone_reader_state& state) {
  if (type <= dns_type::last_known && !state.in_file) {
    if (auto record = find_in_memory(name, type, state)) return record;
    state.in_file = true;
  }
  if (file && *file && !memory_mode) {
    if (auto record = dfile_search(*file, name, type, state)) return record;
  }
  state.in_file = false;
  return std::nullopt;
}

/// The same record for storing, each taken by its full name.
bool same_record(const resource_record& a, const resource_record& b) {
  if (a.origin == b.origin) return domain_record_compare(a, b) == 0;
  auto full_a = a;
  auto full_b = b;
  full_a.name = record_full_name(a);
  full_b.name = record_full_name(b);
  return domain_record_compare(full_a, full_b) == 0;
}

}  // namespace

std::shared_ptr<const std::string> origin_list_find(std::string_view origin) {
  for (const auto& node : origin_list) {
    if (*node == origin) return node;
  }
  origin_list.push_back(std::make_shared<const std::string>(origin));
  return origin_list.back();
}

zone_reader_state lookup_scan_state() { return {}; }

bool domain_name_matches(const resource_record& record, std::string_view name) {
  const std::string_view query = without_final_dot(name);
  const std::string_view own = record.name;
  const std::string_view suffix = domain_suffix ? without_final_dot(*domain_suffix) : std::string_view();
  const bool has_origin = record.origin != nullptr;
  const std::string_view origin = has_origin ? without_final_dot(*record.origin) : std::string_view();
  if (own.ends_with('.') && equal_nocase(without_final_dot(own), query)) return true;
  if (equal_nocase(own, query) && (!has_origin || !domain_suffix || equal_nocase(origin, suffix)))
    return true;
  if (has_origin && is_joined(query, own, origin)) return true;
  return !has_origin && domain_suffix && is_joined(own, query, suffix);
}

std::optional<resource_record> dfile_search(pc::File& file, std::string_view name, uint16_t type,
                                            zone_reader_state& state) {
  while (auto record = dfile_parse_record(file, state)) {
    if (record->rclass == class_in && (type == dns_type::any || record->type == type) &&
        domain_name_matches(*record, name))
      return record;
    proc_yield();
  }
  file.seek(0);
  state.previous_name.clear();
  state.ttl = 3600;
  state.rclass = class_in;
  state.origin = nullptr;
  return std::nullopt;
}

std::vector<resource_record> domain_record_find(pc::File* file, std::string_view name, uint16_t type,
                                                zone_reader_state& state) {
  std::vector<resource_record> found;
  if (type == dns_type::any) {
    for (const uint16_t each : any_type_order) {
      while (auto record = find_one(file, name, each, state)) found.push_back(std::move(*record));
    }
    if (found.empty() && file && *file && !memory_mode) {
      if (auto record = dfile_search(*file, name, dns_type::any, state)) found.push_back(std::move(*record));
    }
    return found;
  }
  if (auto record = find_one(file, name, type, state)) found.push_back(std::move(*record));
  return found;
}

void domain_record_split_origin(resource_record& record) {
  if (origin_list.empty() || record.origin) return;
  const std::string_view name = record.name;
  if (!name.ends_with('.')) return;
  const size_t dot = name.find('.');
  if (dot + 1 == name.size()) return;
  record.origin = origin_list_find(name.substr(dot + 1));
  record.name.resize(dot);
}

int domain_cache_add(pc::File* file, resource_record record) {
  domain_record_split_origin(record);
  const std::string full = record_full_name(record);
  if (file) {
    auto state = lookup_scan_state();
    file->seek(0);
    while (auto known = dfile_search(*file, full, record.type, state)) {
      if (same_record(*known, record)) {
        file->seek(0);
        return 1;
      }
    }
    write_record_text(*file, record, true);
    return 1;
  }
  if (record.type > dns_type::last_known) return 1;
  for (const auto& known : record_lists[record.type]) {
    if (same_record(known, record)) return 1;
  }
  record_lists[record.type].push_back(std::move(record));
  return 0;
}

}  // namespace mirt
