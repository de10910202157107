#include "zorv/net/ppp/ipcp.h"

#include "zorv/kernel/files/users.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/ip.h"
#include "zorv/net/ppp/link.h"

namespace zorv {
namespace {

using enum PppCode;

constexpr uint16_t most_slots = 64;

/// Judges an address that the peer has named, and puts the wanted one in its place if that is another.
/// One that is accepted goes into `agreed`.
PppCode check_address(uint32_t& named, uint32_t wanted, uint32_t& agreed) {
  if (wanted != 0 && std::exchange(named, wanted) != wanted) return configure_nak;
  if (named == 0) return configure_reject;
  agreed = named;
  return configure_ack;
}

PppCode check_requested_addresses(IpcpData& data, const PppOption& option) {
  IpcpOptions& named = data.remote.work;
  named.address = get_be32(option.value.data());
  const PppCode verdict = check_address(named.address, data.remote.want.address, data.local.work.other);
  if (option.type == ipcp_option::address) return verdict;
  named.other = get_be32(&option.value[4]);
  return std::max(verdict, check_address(named.other, data.local.want.address, data.local.work.address));
}

PppCode take_suggested_addresses(IpcpData& data, const PppOption& option) {
  IpcpOptions& work = data.local.work;
  if (const uint32_t ours = get_be32(option.value.data())) work.address = ours;
  if (option.type == ipcp_option::addresses) {
    work.other = data.remote.want.address ? data.remote.want.address : get_be32(&option.value[4]);
  }
  return configure_ack;
}

std::optional<PppCode> check_compression(IpcpSide& side, Bytes value) {
  if (value.size() < 2) return std::nullopt;
  if (get_be16(value.data()) != ppp_protocol::vj_compressed) {
    side.work.compression = side.wants(ipcp_option::compression) ? side.want.compression : usual_compression;
    return configure_nak;
  }
  if (value.size() < 4) return std::nullopt;
  const uint16_t slots = value[2] + 1;
  side.work.compression = {ppp_protocol::vj_compressed, std::min(slots, most_slots),
                           std::min<uint8_t>(value[3], 1)};
  return slots > most_slots || value[3] > 1 ? configure_nak : configure_ack;
}

bool is_free(uint32_t address, const ppp_control_block& asking) {
  return std::none_of(interfaces().begin(), interfaces().end(), [&](const Owned<iface>& each) {
    const ppp_control_block* link = each->link_block.get();
    return each->addr == address || (link && link != &asking && link->ipcp_data.peer_address() == address);
  });
}

uint32_t next_pool_address(ppp_control_block& link) {
  IpcpData& data = link.ipcp_data;
  if (data.pool_first == 0) return 0;
  uint32_t address = data.pool_cursor;
  for (uint64_t tried = 0; tried <= data.pool_last - data.pool_first; ++tried) {
    address = address < data.pool_first || address >= data.pool_last ? data.pool_first : address + 1;
    if (is_free(address, link)) return data.pool_cursor = address;
  }
  return 0;
}

uint32_t address_for_caller(ppp_control_block& link) {
  const auto user = link.peer_id.empty() ? std::nullopt : ppp_user_lookup(link.peer_id);
  const uint32_t own = user && !user->address.empty() ? lookup_host_address(user->address) : 0;
  return own ? own : next_pool_address(link);
}

void ipcp_starting(ppp_control_block& link) {
  IpcpData& data = link.ipcp_data;
  if (data.remote.want.address == 0) {
    data.remote.want.address = address_for_caller(link);
    data.address_is_callers = true;
  }
  data.local.want.address = link.iface.addr;
}

void ipcp_reset(ppp_control_block& link) {
  link.ipcp_data.reset();
  link.ipcp_data.local.work.other = link.ipcp_data.remote.want.address;
}

int slots_of(const IpcpSide& side) {
  return side.uses(ipcp_option::compression) ? side.work.compression.slots : 0;
}

void ipcp_opening(ppp_control_block& link) {
  IpcpData& data = link.ipcp_data;
  iface& port = link.iface;
  if (const uint32_t address = data.local.work.address; address != 0 && address != port.addr) {
    if (default_ip_address == 0 || default_ip_address == port.addr) default_ip_address = address;
    port.addr = address;
    if (link.trace > 1)
      trace_log_line(port, "%s PPP/IPCP Setting new IP address: %s", port.name.c_str(),
                     format_address(address).c_str());
  }

  const int receive = slots_of(data.local);
  const int send = slots_of(data.remote);
  data.vj = receive || send ? vj_create(receive, send) : nullptr;
  if (!data.vj || link.trace <= 1) return;
  trace_log_line(port,
                 "%s PPP/IPCP Compression enabled; Recv slots = %d, flag = %x; Xmit slots = %d, flag = %x",
                 port.name.c_str(), receive, data.local.work.compression.slot_flag, send,
                 data.remote.work.compression.slot_flag);
}

}  // namespace

// These three are found by the templates of options.h.

static Octets option_value(const IpcpOptions& options, int type) {
  Octets value;
  if (type == ipcp_option::address || type == ipcp_option::addresses)
    append_big_endian(value, options.address);
  if (type == ipcp_option::addresses) append_big_endian(value, options.other);
  if (type == ipcp_option::compression) {
    append_big_endian(value, options.compression.protocol);
    value.insert(value.end(),
                 {static_cast<uint8_t>(options.compression.slots - 1), options.compression.slot_flag});
  }
  return value;
}

/// A peer sends one of the two address options, never both.
static uint16_t missing_options(const IpcpSide& side) {
  const uint16_t satisfied =
      side.work.negotiate & ipcp_option::either_address ? ipcp_option::either_address : 0;
  return side.want.negotiate & ~side.work.negotiate & ~satisfied;
}

static std::optional<PppCode> check_option(IpcpData& data, IpcpSide& side, const PppOption& option) {
  if (option.type == ipcp_option::compression) return check_compression(side, option.value);
  if (!(option_bit(option.type) & ipcp_option::either_address)) return configure_reject;
  if (option.value.size() < option_value(side.work, option.type).size()) return std::nullopt;
  if (side.will & option_bit(option.type)) {
    return &side == &data.remote ? check_requested_addresses(data, option)
                                 : take_suggested_addresses(data, option);
  }
  // An address that may not be negotiated is sent back as it came, and changes nothing.
  if (&side == &data.remote) side.work.address = get_be32(option.value.data());
  if (&side == &data.remote && option.type == ipcp_option::addresses)
    side.work.other = get_be32(&option.value[4]);
  return configure_reject;
}

void ipcp_forget_caller(ppp_control_block& link) {
  if (std::exchange(link.ipcp_data.address_is_callers, false)) link.ipcp_data.remote.want.address = 0;
}

const ppp_protocol_constants ipcp_constants = {
    .name = "IPcp",
    .number = ppp_protocol::ipcp,
    .try_configure = 20,
    .try_failure = 10,
    .try_terminate = 10,
    .timeout = ppp_machine_timeout,
    .make_request = [](ppp_machine& machine) { return make_request(machine.link.ipcp_data); },
    .check_request =
        [](ppp_machine& machine, const PppPacket& request) {
          return answer_request(machine, machine.link.ipcp_data, request);
        },
    .check_reply = [](ppp_machine& machine,
                      const PppPacket& reply) { return take_reply(machine.link.ipcp_data, reply); },
    .reset = ipcp_reset,
    .starting = ipcp_starting,
    .opening = ipcp_opening,
    .closing = [](ppp_control_block& link) { link.ipcp_data.vj.reset(); },
};

}  // namespace zorv
