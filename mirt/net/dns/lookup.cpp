/*
 * Answers host lookups from the host cache, then the node's own records, then the configured name
 * servers. lookup_host_address tries the cache and falls back on dns_query, which searches the
 * local records and sends a datagram to one server after another until the query is settled. A
 * reply that decodes whole adjusts its server's wait, has its records stored, and yields one
 * answer, whose address lookup_host_address then caches. The server list, the cache and its lock
 * are globals, and a call that waits may find them changed afterwards.
 */
#include "mirt/net/dns/lookup.h"

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/store.h"
#include "mirt/net/dns/zone_file.h"
#include "mirt/net/ip/address.h"
#include "mirt/release.h"
#include "platform/clock.h"

namespace mirt {

uint16_t domain_retries = 2;
uint16_t domain_timeout = 60;
uint16_t domain_cache_size = 20;
bool domain_translate = false;
bool domain_verbose = true;
std::optional<std::string> domain_file_override;
bool no_server_configured = true;
std::vector<std::shared_ptr<dns_server>> dns_servers;
std::vector<host_cache_entry> host_cache;
int16_t host_cache_lock = 0;

namespace {

// One byte less than the array, 39 characters, so that a cached name keeps its terminating zero;
// slot_matches_name reads the array as a C string.
constexpr size_t cache_name_limit = sizeof(host_cache_entry::name) - 1;
constexpr uint32_t timeout_growth_ms = 5000;
/// How far time-outs lengthen a server's wait beyond `domain timeout`.
constexpr uint32_t most_timeout_growth_ms = 60'000;
/// The shortest wait that the round-trip measurement sets: that of the smallest `domain timeout`.
constexpr uint32_t least_timeout_ms = 2000;
constexpr uint32_t negative_ttl = 500;
/// CNAMEs that a reply's answers are followed through; the next one is itself the result.
constexpr int most_cnames = 9;

std::string_view without_final_dot(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

bool begins_nocase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && equal_nocase(text.substr(0, start.size()), start);
}

// A text without a dot is compared with the first label alone, so "gw" finds "gw.example.com.".
// With a dot, the mirt4 release wants the whole name, while the others accept leading labels:
// "a.ex" finds "a.ex.org." but not "a.example.".
bool slot_matches_name(const host_cache_entry& slot, std::string_view text) {
  const std::string_view name = slot.name;
  if (text.find('.') == text.npos) {
    if (name.empty()) return false;
    return equal_nocase(name.substr(0, name.find('.')), text);
  }
  if constexpr (release::mirt4) return equal_nocase(name, text);
  // The text must end where a label of the cached name ends.
  const std::string_view wanted = without_final_dot(text);
  if (!begins_nocase(name, wanted)) return false;
  return name.size() == wanted.size() || name[wanted.size()] == '.';
}

/// The answer of a reply for the name: through at most nine CNAMEs, the tenth being the result;
/// else the last answer.
std::optional<resource_record> pick_answer(const dns_message& reply, std::string name) {
  int cnames = 0;
  const resource_record* last = nullptr;
  for (size_t i = 0; i < reply.answers.size(); ++i) {
    const auto& answer = reply.answers[i];
    if (answer.type == dns_type::none || answer.type > dns_type::last_known) continue;
    last = &answer;
    // Decoded names end in a dot and the name asked for may not, hence a comparison of the
    // beginning rather than of the whole.
    if (!begins_nocase(answer.name, name)) continue;
    if (answer.type != dns_type::cname || answer.data_length == 0) return answer;
    if (++cnames > most_cnames) return answer;
    name = answer.text;
    // The increment of the loop wraps this to 0, so the search for the CNAME's target starts over:
    // the target's record may stand before the CNAME. The count of CNAMEs also ends a chain that
    // leads back to itself.
    i = static_cast<size_t>(-1);
  }
  if (last) return *last;
  return std::nullopt;
}

// The id of a query is the low 16 bits of the clock in seconds when it was built, so no send time
// is kept. The 16-bit difference survives a wrap: id 65535 answered when the low bits read 1 gives
// 2 seconds.
void measure_round_trip(dns_server& server, uint16_t id) {
  const uint32_t rtt = static_cast<uint16_t>(clock_seconds() - id) * 1000u;
  // The deviation is taken against the old average, so this must come before srtt changes. With
  // srtt and mdev at 0 and a round trip of 2000 ms, srtt becomes 250, mdev 500 and the timeout 250
  // + 4 * 500 = 2250 ms.
  const uint32_t err = rtt > server.srtt ? rtt - server.srtt : server.srtt - rtt;
  server.srtt = (7 * server.srtt + rtt + 4) / 8;
  server.mdev = (3 * server.mdev + err + 2) / 4;
  server.timeout = std::max(server.srtt + 4 * server.mdev, least_timeout_ms);
}

/// A server that did not answer is waited for longer next time, within a limit: a burst of time-outs
/// must not leave a lookup waiting for hours.
void lengthen_wait(dns_server& server) {
  const uint32_t longest = uint32_t{domain_timeout} * 1000 + most_timeout_growth_ms;
  // With a domain timeout of 60 the limit is 120000 ms: a wait of 118000 goes to 120000, not
  // 123000. A wait already beyond the limit, as after the setting was lowered, is left as it is.
  if (server.timeout < longest) server.timeout = std::min(server.timeout + timeout_growth_ms, longest);
}

void store_records(const dns_message& reply, pc::File* file) {
  const auto store = [&](resource_record record) {
    if (record.type == dns_type::none || record.type > dns_type::last_known || !record_storable(record))
      return;
    domain_cache_add(file, std::move(record));
  };
  // An authoritative reply to an address question that names no host or brings no answers is
  // remembered as a record without data, under the name and class of the question.
  if (reply.aa && (reply.rcode == dns_rcode::name_error || reply.answers.empty()) &&
      !reply.questions.empty() && reply.questions[0].type == dns_type::a) {
    resource_record negative;
    negative.name = reply.questions[0].name;
    negative.type = reply.questions[0].type;
    negative.rclass = reply.questions[0].qclass;
    negative.ttl = negative_ttl;
    store(std::move(negative));
  }
  // The negative entry above is stored before this test, since a name error would otherwise leave
  // nothing behind. The sections of a failed reply are not stored.
  if (reply.rcode != dns_rcode::no_error) return;
  for (const auto* section : {&reply.answers, &reply.authority, &reply.additional}) {
    for (const auto& record : *section) store(record);
  }
}

}  // namespace

// The reference points into the override when one is set, so it must not be kept across a change
// of that setting.
const std::string& domain_file_path() {
  return domain_file_override ? *domain_file_override : node_path(NodePath::domain_txt);
}

void host_cache_init() {
  resource_lock(host_cache_lock, true);
  host_cache.assign(static_cast<size_t>(domain_cache_size) + 2, host_cache_entry{});
  resource_unlock(host_cache_lock);
}

int host_cache_find(std::string_view text, bool by_name) {
  const uint32_t address = by_name ? 0 : parse_dotted_quad(text);
  // The setting and the table can differ in size until host_cache_init runs again, so the smaller
  // one bounds the search. An empty table gives -1.
  const size_t used = std::min<size_t>(domain_cache_size, host_cache.size());
  int found = -1;
  for (size_t i = 0; i < used; ++i) {
    const auto& slot = host_cache[i];
    if (slot.stamp == 0) continue;
    if (!by_name) {
      // Negative entries hold address 0, and the test for 0 keeps them from being found by
      // address.
      if (slot.address != 0 && slot.address == address) return static_cast<int>(i);
      continue;
    }
    if (!slot_matches_name(slot, text)) continue;
    // A name that is the text itself wins over one that only begins with it.
    if (text.find('.') == text.npos || equal_nocase(without_final_dot(slot.name), without_final_dot(text)))
      return static_cast<int>(i);
    // Only the first partial match is remembered, and the search goes on for an exact one: for
    // "a.ex", a slot with "a.ex.org." gives way to a later slot with "a.ex".
    if (found < 0) found = static_cast<int>(i);
  }
  return found;
}

// Looks at the table without taking the lock, so the caller must hold it until the slot is filled.
// Stamps of 5, 3 and 3 give index 2.
int host_cache_pick_slot() {
  const size_t used = std::min<size_t>(domain_cache_size, host_cache.size());
  if (used == 0) return -1;
  size_t pick = 0;
  for (size_t i = 0; i < used; ++i) {
    if (host_cache[i].stamp == 0) return static_cast<int>(i);
    if (host_cache[i].stamp <= host_cache[pick].stamp) pick = i;
  }
  return static_cast<int>(pick);
}

void host_cache_add(std::string_view name, uint32_t address, bool negative) {
  // The slot is picked under the lock: taking it may wait, and the table may be made anew meanwhile.
  resource_lock(host_cache_lock, true);
  const int pick = host_cache_pick_slot();
  if (pick < 0) {
    resource_unlock(host_cache_lock);
    return;
  }
  auto& slot = host_cache[static_cast<size_t>(pick)];
  // Clearing the slot first zeroes the whole name array, so a shorter name leaves no tail of the
  // previous one and stays terminated.
  slot = host_cache_entry{};
  name = name.substr(0, cache_name_limit);
  std::copy(name.begin(), name.end(), slot.name);
  slot.address = negative ? 0 : address;
  slot.state = negative ? host_state::negative : host_state::valid;
  slot.stamp = pc::now();
  resource_unlock(host_cache_lock);
}

uint32_t lookup_host_address(std::string_view text) {
  if (text.starts_with('[')) return parse_dotted_quad(text.substr(1));
  // Texts of digits and dots never reach the cache or a server. An empty text also counts as
  // address text and is parsed here.
  if (is_address_text(text)) return parse_dotted_quad(text);
  const int slot = host_cache_find(text, true);
  // A negative slot gives its address of 0, so a name known not to exist is answered without
  // another query.
  if (slot >= 0) return host_cache[static_cast<size_t>(slot)].address;

  const std::string asked(text);
  auto result = dns_query(asked, dns_type::a, dns_flag::ra);
  for (const auto& record : result.records) {
    if (record.type != dns_type::a) continue;
    // The entry gets the name of the record, which after a CNAME is the target's name and not the
    // one asked for. In mirt4 the final dot is dropped because whole names are compared there, and
    // "a.b" would not match "a.b.".
    std::string name = record_full_name(record);
    if constexpr (release::mirt4) name = std::string(without_final_dot(name));
    host_cache_add(name, record.address, false);
    return record.address;
  }
  // Only a settled query leaves a negative entry. With no answer or no server the name may well
  // exist, so nothing is cached and the next lookup asks again.
  if (result.outcome == query_outcome::found || result.outcome == query_outcome::no_such_name)
    host_cache_add(asked, 0, true);
  return 0;
}

std::optional<std::string> resolve_address_name(uint32_t address, bool short_name) {
  const std::string quad = format_dotted_quad(address);
  if constexpr (release::mirt4) {
    if (short_name) return quad + ".IN-ADDR.ARPA.";
  }
  const int found = host_cache_find(quad, false);
  if (found < 0 || host_cache[static_cast<size_t>(found)].state != host_state::valid) return std::nullopt;
  const std::string name = host_cache[static_cast<size_t>(found)].name;
  const std::string_view suffix = domain_suffix ? without_final_dot(*domain_suffix) : std::string_view();
  if constexpr (release::mirt4) {
    if (name.ends_with('.')) return std::string(without_final_dot(name));
    if (name.find('.') != name.npos) return name;
    if (!domain_suffix) return std::nullopt;
    return name + "." + std::string(suffix);
  }
  // A final dot marks a complete name, while one without it is taken as relative to the domain
  // suffix. With the suffix "example.com", the short form of "gw.example.com." is "gw", and the
  // long form of a cached "gw" is "gw.example.com".
  if (name.ends_with('.')) {
    if (!short_name) return std::string(without_final_dot(name));
    if (!domain_suffix) return std::nullopt;
    // The search starts at index 1, so the cut leaves at least one character of the name.
    const size_t at = name.find("." + std::string(suffix), 1);
    if (at != name.npos) return name.substr(0, at);
    return std::string(without_final_dot(name));
  }
  if (short_name) return name;
  if (!domain_suffix) return std::nullopt;
  return name + "." + std::string(suffix);
}

int domain_send_query(uint32_t server, uint16_t port, std::span<const uint8_t> query,
                      std::vector<uint8_t>& reply, uint32_t wait_ms, uint32_t* sent) {
  if (query.size() < 2) return -1;
  const uint16_t id = get_be16(query.data());
  const int s = sock_create(sock_family::internet, sock_kind::datagram);
  if (s < 0) return query_not_sent;
  socket_address to;
  to.port = port;
  to.address = server;
  if (sock_write_to(s, query, 0, &to, 16) < 0) {
    // The error of the send is saved across the close, which may set sock_errno itself; the same
    // is done at the end for the error of the wait.
    const int error = sock_errno;
    sock_close(s);
    sock_errno = error;
    return query_not_sent;
  }
  if (sent) ++*sent;
  int result = -1;
  int error = 0;
  {
    // The alarm is set once, outside the loop, so datagrams that do not match are passed over
    // without lengthening the wait.
    Alarm alarm(wait_ms);
    for (;;) {
      Packet packet;
      socket_address from;
      int length = 16;
      if (sock_recv_buffer(s, &packet, 0, &from, &length) < 0) {
        error = sock_errno;
        break;
      }
      auto bytes = buf_to_data(packet);
      // Twelve bytes are a full message header. A late reply to an earlier query fails on the id,
      // and a datagram from another host on the address.
      if (bytes.size() < 12 || from.address != server || get_be16(bytes.data()) != id) continue;
      reply = std::move(bytes);
      result = static_cast<int>(reply.size());
      break;
    }
  }
  sock_close(s);
  if (result < 0) sock_errno = error;
  return result;
}

std::vector<resource_record> domain_local_lookup(std::string_view name, uint16_t type) {
  pc::File file;
  if (!memory_mode) {
    file = pc::open(domain_file_path(), "r");
    if (!file) return {};
  }
  std::string wanted(name);
  bool cname_followed = false;
  bool ptr_followed = false;
  for (;;) {
    // Each new name needs a scan from the start, with a fresh state and the file rewound, as its
    // records may stand before the CNAME or PTR that led to it.
    auto state = lookup_scan_state();
    if (file) file.seek(0);
    auto found = domain_record_find(&file, wanted, type, state);
    // Records without data are returned too. They stop dns_query from asking a server again about
    // a name known to have none, and drop_negative_records removes them afterwards.
    if (!found.empty()) return found;
    if (!cname_followed) {
      auto cname = domain_record_find(&file, wanted, dns_type::cname, state);
      if (!cname.empty() && cname[0].data_length != 0) {
        // Each kind of link is followed once, so records that point at each other end after at
        // most three passes.
        cname_followed = true;
        wanted = cname[0].text;
        continue;
      }
    }
    if (!ptr_followed) {
      auto ptr = domain_record_find(&file, wanted, dns_type::ptr, state);
      if (!ptr.empty() && ptr[0].data_length != 0) {
        ptr_followed = true;
        wanted = ptr[0].text;
        continue;
      }
    }
    return {};
  }
}

void domain_decode_and_cache(const dns_message& reply, dns_server* server, pc::File* file) {
  // The id must come from domain_build_query, because the round trip is worked out from it.
  if (server) measure_round_trip(*server, reply.id);
  if (file || memory_mode) {
    store_records(reply, file);
    return;
  }
  pc::File zone = open_file_logged(domain_file_path(), "a+", 0, true);
  if (!zone) return;
  store_records(reply, &zone);
}

namespace {

/// What asking one server came to: the query is settled, or the wait failed and the next server may
/// be asked.
enum class server_asked { settled, wait_failed };

/// A reply that decoded whole is stored, and its answer for the name, if any, becomes the result.
void take_reply(dns_server& server, std::span<const uint8_t> bytes, const std::string& name,
                query_result& result) {
  const auto reply = decode_dns_message(bytes);
  ++server.responses;
  // A reply that did not decode whole says nothing, and nothing of it is stored.
  if (!reply || !reply->whole) return;
  // Storing comes before the response code is looked at, so that a name error can still leave its
  // negative entry.
  domain_decode_and_cache(*reply, &server, nullptr);
  if (reply->rcode != dns_rcode::no_error) {
    // Other response codes leave the outcome at no_answer, which lookup_host_address does not
    // cache. The query still counts as settled, and no other server is asked.
    if (reply->rcode == dns_rcode::name_error) result.outcome = query_outcome::no_such_name;
    return;
  }
  auto answer = pick_answer(*reply, name);
  if (!answer) {
    result.outcome = query_outcome::no_such_name;
    return;
  }
  result.records.push_back(std::move(*answer));
  result.outcome = query_outcome::found;
}

server_asked ask_server(dns_server& server, const std::string& name, uint16_t type, uint16_t flags,
                        query_result& result) {
  const auto query = domain_build_query(false, 0, flags | dns_flag::rd, 0, name, class_in, type);
  std::array<uint8_t, dns_message_size> buffer{};
  const size_t length = domain_encode_message(query, buffer);
  std::vector<uint8_t> bytes;
  const int got = domain_send_query(server.address, server.port, std::span(buffer).first(length), bytes,
                                    server.timeout, &server.queries);
  // Nothing went out, so the server has not failed to answer: no other one would be reached either.
  if (got == query_not_sent) return server_asked::settled;
  if (got > 0) {
    take_reply(server, bytes, name, result);
    return server_asked::settled;
  }
  // A reset means that the wait was broken off, not that the server was silent, so neither its
  // wait nor its count of time-outs grows.
  if (sock_errno == wake::reset) return server_asked::settled;
  lengthen_wait(server);
  ++server.timeouts;
  return server_asked::wait_failed;
}

/// Records without data are the node's negative entries: they answer nothing.
void drop_negative_records(query_result& result) {
  std::erase_if(result.records, [](const resource_record& record) { return record.data_length == 0; });
  if (result.records.empty() && result.outcome == query_outcome::found)
    result.outcome = query_outcome::no_such_name;
}

}  // namespace

query_result dns_query(std::string name, uint16_t type, uint16_t flags) {
  query_result result;
  const auto servers = dns_servers;
  size_t next = 0;
  int failed_waits = 0;
  for (;;) {
    // The local records are searched again after every failed wait, since another lookup may have
    // stored the answer meanwhile.
    result.records = domain_local_lookup(name, type);
    if (!result.records.empty()) {
      result.outcome = query_outcome::found;
      break;
    }
    if (next >= servers.size()) {
      result.outcome = servers.empty() ? query_outcome::no_server : query_outcome::no_answer;
      break;
    }
    // During start-up, or with a name that has no wire form, the local records are all that is
    // tried, and the outcome stays no_answer.
    if (start_up_flag || !domain_name_encodable(name)) break;
    if (ask_server(*servers[next], name, type, flags, result) == server_asked::settled) break;
    ++next;
    // With domain_retries at 2 the third failed wait ends the query, so at most three servers are
    // asked, each once.
    if (next >= servers.size() || ++failed_waits > domain_retries) break;
  }
  drop_negative_records(result);
  return result;
}

std::optional<std::string> domain_query_all_levels(std::string_view domain) {
  std::string name;
  if (is_address_text(domain)) {
    auto known = resolve_address_name(lookup_host_address(domain), false);
    if (!known) return std::nullopt;
    name = *known;
  } else {
    name = domain;
    if (!name.ends_with('.')) name += '.';
  }
  dns_query(name, dns_type::mx, dns_flag::ra);
  std::string_view rest = name;
  // For "a.b.c." the queries after the first are "*.b.c.", "*.c." and "*.". The results are
  // dropped here, as the purpose is what dns_query stores on the way.
  for (;;) {
    const size_t dot = rest.find('.');
    if (dot == rest.npos) break;
    rest.remove_prefix(dot + 1);
    dns_query("*." + std::string(rest), dns_type::mx, dns_flag::ra);
    if (rest.empty()) break;
  }
  return std::nullopt;
}

}  // namespace mirt
