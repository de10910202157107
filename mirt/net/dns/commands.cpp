#include "mirt/net/dns/commands.h"

#include <cinttypes>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/dns/store.h"
#include "mirt/net/dns/zone_file.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/ip/ip.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr uint16_t domain_port = 53;
constexpr const char* default_save_file = "/domain.new";
constexpr const char* default_zone = "/domain.txt";

constexpr int least_timeout = release::mirt4 ? 15 : 2;
constexpr int most_timeout = release::mirt4 ? 600 : 120;

/// Adds the host as a name server, as `domain add` does.
int add_server(std::string_view host, uint16_t port) {
  const uint32_t address = lookup_host_address(host);
  if (address == 0) {
    out_printf("Unknown host %.*s\n", static_cast<int>(host.size()), host.data());
    return 1;
  }
  // A server that is this node would ask itself for every name that its records miss.
  if (address == ip_address || find_iface_by_address(address)) {
    out_printf("Use 'start domain'\n");
    return 0;
  }
  auto server = std::make_shared<dns_server>();
  server->address = address;
  server->port = port;
  server->timeout = server->srtt = uint32_t{domain_timeout} * 1000;
  dns_servers.insert(dns_servers.begin(), std::move(server));
  no_server_configured = false;
  return 0;
}

int domain_add(Args argv) {
  const uint16_t port = argv.size() > 2 ? static_cast<uint16_t>(string_to_long(argv[2])) : domain_port;
  return add_server(argv[1], port);
}

int domain_drop(Args argv) {
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) {
    out_printf("Unknown host %s\n", argv[1].c_str());
    return -1;
  }
  const auto found = std::find_if(dns_servers.begin(), dns_servers.end(),
                                  [&](const auto& server) { return server->address == address; });
  if (found == dns_servers.end()) return -1;
  dns_servers.erase(found);
  if (dns_servers.empty()) no_server_configured = true;
  return 0;
}

int domain_list(Args) {
  const std::vector<std::shared_ptr<dns_server>> servers = dns_servers;
  out_printf("Server          srtt    mdev    timeout queries responses timeouts\n");
  for (const auto& server : servers) {
    out_printf("%-16s%-8" PRIu32 "%-8" PRIu32 "%-8" PRIu32 "%-8" PRIu32 "%-10" PRIu32 "%-8" PRIu32 "\n",
               format_address(server->address).c_str(), server->srtt, server->mdev, server->timeout,
               server->queries, server->responses, server->timeouts);
  }
  return 0;
}

int domain_dfile(Args argv) {
  if (argv.size() < 2) {
    out_printf("%s\n", domain_file_path().c_str());
    return 0;
  }
  if (!pc::file_info(argv[1])) {
    out_printf("No such domain file\n");
    return -1;
  }
  domain_file_override = argv[1];
  return 0;
}

int domain_suffix_command(Args argv) {
  if (argv.size() < 2) {
    if (domain_suffix) out_printf("%s\n", domain_suffix->c_str());
    return 0;
  }
  if (argv[1] == "none") {
    domain_suffix.reset();
    return 0;
  }
  domain_suffix = argv[1].ends_with('.') ? argv[1] : argv[1] + ".";
  return 0;
}

int domain_retries_command(Args argv) { return param_set_ranged(domain_retries, "DOM retries", argv, 1, 10); }
int domain_timeout_command(Args argv) {
  return param_set_ranged(domain_timeout, "DOM timeout", argv, least_timeout, most_timeout);
}
int domain_translate_command(Args argv) { return param_set_bool(domain_translate, "DOM translate", argv); }
int domain_verbose_command(Args argv) { return param_set_bool(domain_verbose, "DOM verbose", argv); }

int cache_garb(Args) {
  resource_lock(host_cache_lock, true);
  for (auto& slot : host_cache) {
    if (slot.state == host_state::negative || slot.address == 0) slot = host_cache_entry{};
  }
  resource_unlock(host_cache_lock);
  return 0;
}

int cache_list(Args) {
  const size_t used = std::min<size_t>(domain_cache_size, host_cache.size());
  const std::vector<host_cache_entry> slots(host_cache.begin(), host_cache.begin() + static_cast<long>(used));
  out_printf("Status   Address            Name\n");
  for (const auto& slot : slots) {
    if (slot.stamp == 0) continue;
    out_printf("%-9.9s%-19s%s\n", slot.state == host_state::valid ? "Valid" : "Invalid",
               format_dotted_quad(slot.address).c_str(), slot.name);
  }
  return 0;
}

int cache_size(Args argv) {
  const int result = param_set_ranged(domain_cache_size, "DOM cache size", argv, 2, 50);
  if (argv.size() >= 2 && result == 0) host_cache_init();
  return result;
}

constexpr command_row<> cache_commands[] = {
    {"garb", cache_garb},
    {"list", cache_list},
    {"size", cache_size},
    {nullptr},
};

int domain_cache(Args argv) { return subcommand_dispatch(cache_commands, argv); }

int domain_nslookup(Args argv) {
  const uint32_t server = lookup_host_address(argv[1]);
  if (server == 0) {
    out_printf("Unknown host %s\n", argv[1].c_str());
    return 1;
  }
  const std::string& word = argv[2];
  unsigned type = 0;
  if (!word.empty() && is_digit(word[0])) {
    const int32_t number = string_to_long(word);
    if (number >= 1 && number <= 255) type = static_cast<unsigned>(number);
  } else {
    for (unsigned each = 1; each <= dns_type::last_known; ++each) {
      if (equal_nocase(word, domain_type_name(each))) type = each;
    }
  }
  if (type == 0) {
    out_printf("Unknown record type %s\n", word.c_str());
    return 1;
  }
  const auto query = domain_build_query(false, 0, dns_flag::rd | dns_flag::ra, 0, argv[3], class_in,
                                        static_cast<uint16_t>(type));
  std::array<uint8_t, dns_message_size> buffer{};
  const size_t length = domain_encode_message(query, buffer);
  std::vector<uint8_t> bytes;
  if (query.questions.empty() || get_be16(&buffer[4]) == 0 ||
      domain_send_query(server, domain_port, std::span(buffer).first(length), bytes,
                        uint32_t{domain_timeout} * 1000) <= 0) {
    out_printf("NS lookup: timeout\n");
    return 0;
  }
  // As for the resolver, a reply that did not decode whole is stored nowhere.
  const auto reply = decode_dns_message(bytes);
  if (reply && reply->whole) domain_decode_and_cache(*reply, nullptr, nullptr);
  out_printf("NS lookup: host added\n");
  return 0;
}

/// The first load: every record goes to the memory lists, each with the SOA that it follows, and the
/// zone's name servers become the resolver's.
void load_zone(pc::File& file, zone_reader_state& state) {
  origin_list_find("");
  int scanned = 0;
  long extra = 0;
  std::vector<std::string> name_servers;
  int soa = -1;
  while (auto record = dfile_parse_record(file, state)) {
    ++scanned;
    extra += record->data_length;
    const uint16_t type = record->type;
    if (type == dns_type::ns && record->data_length != 0) name_servers.push_back(record->text);
    if (type == dns_type::soa) {
      soa = static_cast<int>(record_lists[dns_type::soa].size());
    } else {
      record->owning_soa = soa;
    }
    record_lists[type].push_back(std::move(*record));
  }
  out_printf("Number of %srecords scanned %d loaded %d\n", "", scanned, scanned);
  out_printf("Memory record size %d extra %ld\n", static_cast<int>(sizeof(resource_record)), extra);
  memory_mode = true;
  for (const auto& host : name_servers) add_server(host, domain_port);
}

/// A later load adds the records that the memory lists do not hold yet.
void load_additional(pc::File& file, zone_reader_state& state) {
  int scanned = 0;
  int loaded = 0;
  while (auto record = dfile_parse_record(file, state)) {
    ++scanned;
    if (domain_cache_add(nullptr, std::move(*record)) == 0) ++loaded;
  }
  out_printf("Number of %srecords scanned %d loaded %d\n", "additional ", scanned, loaded);
}

int domain_load(Args argv) {
  const std::string path = argv.size() > 1 ? argv[1] : domain_file_path();
  pc::File file = open_file_logged(path, "r", 0, true);
  if (!file) return 1;
  zone_reader_state state;
  state.ttl = 0;
  state.rclass = 0;
  state.loading = true;
  if (origin_list.empty()) {
    load_zone(file, state);
  } else {
    load_additional(file, state);
  }
  return 0;
}

int domain_save(Args argv) {
  const std::string path = argv.size() > 1 ? argv[1] : default_save_file;
  return domain_save_file(path) ? 0 : 1;
}

/// The server of `domain zoneinit`, which must be written as an address, with or without its square
/// brackets: no lookup may run before the zone is here.
std::optional<uint32_t> zone_server_address(const std::string& host) {
  const std::string_view bare =
      host.starts_with('[') && host.ends_with(']') ? std::string_view(host).substr(0, host.size() - 1) : host;
  if (!is_address_text(bare)) {
    out_printf("Can't resolve %s currently\n", host.c_str());
    return std::nullopt;
  }
  return lookup_host_address(host);
}

/// Whether the zone request went to the server's domain port.
bool send_zone_request(int s, const dns_message& request, uint32_t server_address) {
  std::array<uint8_t, dns_message_size> buffer{};
  const size_t length = domain_encode_message(request, buffer);
  if (s < 0 || get_be16(&buffer[4]) == 0) return false;
  socket_address to;
  to.port = domain_port;
  to.address = server_address;
  return sock_write_to(s, std::span(buffer).first(length), 0, &to, 16) >= 0;
}

/// The next datagram from the server that carries the request's id; others are dropped. Nothing when
/// a wait of the exchange's timeout ends without one.
std::optional<std::vector<uint8_t>> receive_zone_reply(int s, const dns_server& exchange, uint16_t id) {
  for (;;) {
    Alarm alarm(exchange.timeout);
    Packet packet;
    socket_address from;
    int from_length = 16;
    if (sock_recv_buffer(s, &packet, 0, &from, &from_length) < 0) return std::nullopt;
    auto bytes = buf_to_data(packet);
    if (bytes.size() >= 12 && from.address == exchange.address && get_be16(bytes.data()) == id) return bytes;
  }
}

int domain_zoneinit(Args argv) {
  const auto server_address = zone_server_address(argv[1]);
  if (!server_address) return 1;
  const std::string zone = argv.size() > 2 ? argv[2] : default_zone;
  const std::string path = argv.size() > 3 ? argv[3] : default_save_file;
  memory_mode = true;
  pc::File work = pc::open(zone_work_path(path), "w+");
  if (!work) {
    memory_mode = false;
    return 0;
  }
  const auto request = domain_build_query(false, zone_request_opcode, dns_flag::rd | dns_flag::ra, 0, zone,
                                          class_in, dns_type::any);
  const int s = sock_create(sock_family::internet, sock_kind::datagram);
  dns_server exchange;
  exchange.address = *server_address;
  exchange.timeout = exchange.srtt = uint32_t{domain_timeout} * 1000;
  if (send_zone_request(s, request, *server_address)) {
    // Each reply's records go to the work file, and its round trip updates the exchange's timeout.
    while (const auto bytes = receive_zone_reply(s, exchange, request.id)) {
      if (const auto reply = decode_dns_message(*bytes)) domain_decode_and_cache(*reply, &exchange, &work);
    }
  }
  if (s >= 0) sock_close(s);
  finish_work_file(std::move(work), true, path);
  memory_mode = false;
  return 0;
}

using Row = command_row<>;
constexpr Handler<void> mirt_only(Handler<void> handler) {
  return release::mirt4 ? Handler<void>() : handler;
}

constexpr Row domain_commands[] = {
    {"add", domain_add, as_call, 2, "domain add <server> [<port>]"},
    {"cache", domain_cache},
    {"dfile", domain_dfile},
    {"drop", domain_drop, as_call, 2, "domain drop <server>"},
    {"list", domain_list},
    {"load", mirt_only(domain_load), as_call, 0, "domain load [<filename>]"},
    {"nslookup", mirt_only(domain_nslookup), 1024, 4, "domain nslookup <server> <record type> <name>"},
    {"retries", domain_retries_command},
    {"save", mirt_only(domain_save), as_call, 0, "domain save [<filename>]"},
    {"suffix", domain_suffix_command},
    {"timeout", domain_timeout_command},
    {"translate", domain_translate_command},
    {"verbose", domain_verbose_command},
    {"zoneinit", mirt_only(domain_zoneinit), 1024, 2, "domain zoneinit <server> [<filename>]"},
    {nullptr},
};

}  // namespace

int domain_command(Args argv) { return subcommand_dispatch(domain_commands, argv); }

}  // namespace mirt
