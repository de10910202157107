#include "zorv/net/dns/file_update.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/core/hooks.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/cache.h"
#include "zorv/net/dns/domain_file.h"
#include "zorv/net/dns/resolver.h"

namespace zorv {
namespace {

constexpr int update_stack_words = 512;

/// By `secclock`; set again by every answer.
std::optional<int64_t> update_due;
Weak<process_record> update_process;

/// Whether the text would be read back from the file as one field, and as no more than that.
bool is_plain_field(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](unsigned char c) {
    return c <= ' ' || c == 0x7f || c == '#' || c == ';' || c == '(' || c == ')';
  });
}

struct IsPlainData {
  bool operator()(std::monostate) const { return false; }
  bool operator()(uint32_t) const { return true; }
  bool operator()(const std::string& text) const { return is_plain_field(text); }
  bool operator()(const ZoneAuthority& zone) const { return is_plain_field(zone.mname + zone.rname); }
  bool operator()(const HostInfo& host) const {
    return !host.cpu.empty() && is_plain_field(host.cpu + host.os);
  }
  bool operator()(const MailExchanger& mx) const { return is_plain_field(mx.exchange); }
};

/// A server chooses the bytes of its records, and must not be able to plant or hide lines with them.
bool is_to_be_saved(const resource_record& record) {
  return record.from_server() && is_plain_field(record.name) && std::visit(IsPlainData{}, record.rdata) &&
         write_record_text(record).size() <= dfile_longest_line;
}

/// The domain file's name, with "tmp" for its last three characters if that makes another name of it.
std::string work_file_name() {
  const std::string& name = paths.Dfile;
  const size_t stem = name.size() - std::min<size_t>(name.size(), 3);
  const std::string replaced = name.substr(0, stem) + "tmp";
  const bool usable = name.find_first_of("/\\:", stem) == name.npos && !equal_nocase(replaced, name);
  return usable ? replaced : name + ".tmp";
}

/// What an entry of the old file becomes in the new one; empty when it is left out.
std::string carried_line(DomainFileEntry entry, int64_t age, const RecordList& learned) {
  resource_record& record = entry.record;
  if (!record.has_data() && !entry.foreign_data) return entry.origin_line;
  // Before it ages: a record whose time runs out now is no match for every new one, as an expired one is.
  if (record_matches_any(learned, record)) return {};
  record_age(record, age);
  if (record.expired() && dns_cache_settings.cache_clean) return {};

  const std::string foreign = entry.foreign_data.value_or("");
  return write_record_text(record) + (foreign.empty() ? "" : "\t") + foreign;
}

/// False when some of the old file would be lost.
bool copy_old_records(pc::File& work, std::time_t work_time, const RecordList& learned) {
  pc::File old = fopen_guarded(paths.Dfile, "r");
  const auto status = pc::file_info(paths.Dfile);
  if (!old) return !status;
  if (!status) {
    kernel_warn("dfile_update: can't get old_file status!");
    return false;
  }
  const int64_t age = std::abs(work_time - status->modified);

  DomainFileReader reader(std::move(old));
  while (auto entry = reader.dfile_parse_record()) {
    const std::string line = carried_line(std::move(*entry), age, learned);
    if (line.size() > dfile_longest_line) return false;
    if (!line.empty()) work.write(line + '\n');
  }
  return reader.read_whole();
}

bool write_merged_records(pc::File& work) {
  const auto status = pc::file_info(work.path());
  if (!status) {
    kernel_warn("dfile_update: can't get new_file status!");
    return false;
  }
  proc_yield();

  RecordList learned = cache_records();
  std::erase_if(learned, [](const auto& record) { return !is_to_be_saved(record); });
  for (const auto& record : learned) work.write(write_record_text(record) + '\n');
  return copy_old_records(work, status->modified, learned);
}

/// The file is replaced in one step, and a search that has the old one open reads on in that. So the
/// two never have to wait for each other.
bool rewrite_domain_file() {
  const std::string work_name = work_file_name();
  pc::File work = fopen_guarded(work_name, "w");
  if (!work) {
    kernel_warn(strprintf("dfile_update: can't create %s!", work_name.c_str()));
    return false;
  }
  if (write_merged_records(work) && pc::replace(std::move(work), paths.Dfile)) return true;

  work = {};
  pc::remove_file(work_name);
  kernel_warn(strprintf("dfile_update: can't rewrite %s!", paths.Dfile.c_str()));
  return false;
}

void mark_cache_saved() {
  for (resource_record& record : cache_records()) {
    if (is_to_be_saved(record)) record.source = RecordSource::file;
  }
}

void wait_until_due() {
  while (const auto due = std::exchange(update_due, std::nullopt)) {
    const int64_t seconds = *due - secclock();
    if (seconds > 0 && !station.shutting_down) proc_sleep_ms(static_cast<uint32_t>(seconds * 1000));
  }
}

void dfile_update() {
  log_event(-1, "update Domain.txt initiated");
  while (update_due) {
    wait_until_due();
    log_event(-1, "update Domain.txt");
    if (!rewrite_domain_file()) return;
    // An answer that came meanwhile is not in the file yet; the next pass takes it with the others.
    if (!update_due) mark_cache_saved();
  }
  log_event(-1, "update Domain.txt finished");
}

}  // namespace

void dfile_schedule_update() {
  update_due = int64_t{secclock()} + dns_cache_settings.cache_wait;
  if (!dns_cache_settings.cache_update || update_process) return;

  update_process = proc_create("domain update", update_stack_words, [] {
    dfile_update();
    update_process = nullptr;
  });
  if (!update_process) return;
  // It outlives the asker, whose connection it must not hold open.
  update_process->input = {};
  update_process->output = {};
}

void dfile_hurry_update() { proc_alert(update_process, wake::aborted); }

}  // namespace zorv
