#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/net/dns/message.h"
#include "platform/drive.h"

/// The resolver: names to addresses through the host cache, the node's own records and the name
/// servers, and addresses back to names from the host cache.
namespace mirt {

/// The settings of the `domain` command.
extern uint16_t domain_retries;     ///< failed waits that a lookup takes before it gives up
extern uint16_t domain_timeout;     ///< seconds: the first wait for a new server
extern uint16_t domain_cache_size;  ///< slots of the host cache
extern bool domain_translate;       ///< addresses are shown as the names that the host cache has for them
extern bool domain_verbose;         ///< ... in full, else short
/// The path of the zone file, once `domain dfile` has set one; before, the node's "/domain.txt".
extern std::optional<std::string> domain_file_override;
const std::string& domain_file_path();

/// Set while no name server is configured.
extern bool no_server_configured;

struct dns_server {
  uint32_t address = 0;
  uint16_t port = 53;
  uint32_t timeout = 0;  ///< ms
  uint32_t srtt = 0;     ///< ms
  uint32_t mdev = 0;     ///< ms
  uint32_t queries = 0;
  uint32_t responses = 0;
  uint32_t timeouts = 0;
};

/// The name servers, newest first. A lookup holds its own references, so `domain drop` may go on.
extern std::vector<std::shared_ptr<dns_server>> dns_servers;

/// One slot of the host cache; a time stamp of 0 marks it empty.
struct host_cache_entry {
  uint16_t state = 0;  ///< `host_state`
  std::time_t stamp = 0;
  char name[40] = {};
  uint32_t address = 0;
};
namespace host_state {
constexpr uint16_t valid = 0;
constexpr uint16_t negative = 1;
}  // namespace host_state

/// The table has room for two more slots than `domain cache size`; only that many are used.
extern std::vector<host_cache_entry> host_cache;
extern int16_t host_cache_lock;

/// A new empty table of `domain_cache_size` slots.
void host_cache_init();
/// The first slot that the text names (by its name, or as a dotted quad by its address), or -1.
int host_cache_find(std::string_view text, bool by_name);
/// The first empty slot, else the one with the oldest time stamp (of equal ones the later); -1 for none.
int host_cache_pick_slot();
void host_cache_add(std::string_view name, uint32_t address, bool negative);

/// The address that a host's text names, or 0. May wait.
uint32_t lookup_host_address(std::string_view text);

/// A name for the address from the host cache; short drops the domain suffix.
std::optional<std::string> resolve_address_name(uint32_t address, bool short_name);

/// What a query found out.
enum class query_outcome {
  found,         ///< the records hold an answer
  no_such_name,  ///< the node's records or a name server said that the name has none
  no_answer,     ///< nobody was asked, nobody answered, or a server failed
  no_server,     ///< the node's records hold nothing and no server is configured
};
struct query_result {
  std::vector<resource_record> records;
  query_outcome outcome = query_outcome::no_answer;
};

/// The node's records, then the name servers in turn. Records without data are not in the result.
/// May wait.
query_result dns_query(std::string name, uint16_t type, uint16_t flags);

/// The node's own records for the name: the zone file, or memory once the zone is loaded; one CNAME
/// and one PTR are followed. May wait.
std::vector<resource_record> domain_local_lookup(std::string_view name, uint16_t type);

/// Takes the round trip of a reply from `server`, when one is given, and stores the reply's records:
/// into `file`, else memory while the zone is held there, else the zone file. May wait.
void domain_decode_and_cache(const dns_message& reply, dns_server* server, pc::File* file);

/// What `domain_send_query` gives when the query could not go out: no socket was free, or the send failed.
constexpr int query_not_sent = -2;

/// Sends the query to the server and waits up to `wait_ms` for the reply with its id from that
/// address: the reply's length; -1 with `sock_errno` the alert that ended the wait; `query_not_sent`, with
/// nothing waited for. A query that goes out is counted in `*sent` when that is given. May wait.
int domain_send_query(uint32_t server, uint16_t port, std::span<const uint8_t> query,
                      std::vector<uint8_t>& reply, uint32_t wait_ms, uint32_t* sent = nullptr);

/// Asks for the mail exchangers of the domain and of each wildcard parent, storing what comes back.
/// The result is always nothing: mail routing finds its hosts itself. May wait.
std::optional<std::string> domain_query_all_levels(std::string_view domain);

}  // namespace mirt
