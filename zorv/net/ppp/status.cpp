#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ppp/link.h"

namespace zorv {
namespace {

std::string state_line(const char* protocol, const ppp_machine& machine) {
  constexpr const char* states[] = {"Closed",
                                    "Listening -- waiting for remote host to attempt open",
                                    "Starting configuration exchange",
                                    "Remote host accepted our request; waiting for remote request",
                                    "We accepted remote request; waiting for reply to our request",
                                    "Opened",
                                    "Terminate request sent to remote host"};
  return strprintf("%s %s\n", protocol, states[static_cast<int>(machine.state)]);
}

std::string link_lines(const ppp_control_block& link) {
  constexpr const char* phases[] = {"Physical Line Dead", "Establishment Phase", "Authentication Phase",
                                    "Network Protocol Phase", "Termination Phase"};
  std::string text = phases[static_cast<int>(link.phase)];
  if (link.phase == PppPhase::network)
    text += "\t(open for " + format_duration(secclock() - link.network_since) + ")";
  text +=
      strprintf("\n%10u In,  %10u Flags,%6u ME, %6u FE, %6u CSE, %6u other\n", link.in_bytes, link.in_flags,
                link.in_no_memory, link.in_frame_errors, link.in_checksum_errors, link.in_other);
  text += strprintf("\t\t%6u Lcp,%6u Pap,%6u IPcp,%6u Unknown\n", link.lcp.packets_in, link.pap.packets_in,
                    link.ipcp.packets_in, link.in_unknown);
  text += strprintf("%10u Out, %10u Flags,%6u ME, %6u Fail\n", link.out_bytes, link.out_flags,
                    link.out_no_memory, link.out_fail);
  return text + strprintf("\t\t%6u Lcp,%6u Pap,%6u IPcp\n", link.lcp.packets_out, link.pap.packets_out,
                          link.ipcp.packets_out);
}

/// How what was agreed differs from what was wanted.
char mark(const LcpSide& side, int option) {
  if (!(side.will & option_bit(option))) return '*';
  return side.uses(option) == side.wants(option) ? ' ' : side.uses(option) ? '+' : '-';
}

std::string lcp_values(const LcpSide& side) {
  using namespace lcp_option;
  std::string text =
      strprintf("%c%4d\t%c0x%08x\t%c%s\t", mark(side, mru), side.work.mru, mark(side, accm), side.work.accm,
                mark(side, authentication), side.uses(authentication) ? "Pap" : "None");
  for (const int option : {pfc, acfc})
    text += strprintf("%c%s", mark(side, option), side.uses(option) ? "Yes " : "No  ");
  return text + mark(side, magic) + (side.work.magic ? strprintf("0x%08x\n", side.work.magic) : "unused\n");
}

std::string compression_lines(const IpcpData& data, const IpcpSide& side, const char* direction,
                              std::string (*statistics)(const vj_state&)) {
  if (!side.uses(ipcp_option::compression)) return "";
  return strprintf("    %s\tTCP header compression enabled: slots = %d, flag = 0x%02x\n", direction,
                   side.work.compression.slots, side.work.compression.slot_flag) +
         (data.vj ? statistics(*data.vj) : "");
}

}  // namespace

std::string ppp_status_text(const ppp_control_block& link) {
  std::string text =
      link_lines(link) + state_line("LCP", link.lcp) + "\t\t MRU\t ACCM\t\t AP\t PFC  ACFC Magic\n";
  text += "\tLocal:\t" + lcp_values(link.lcp_data.local) + "\tRemote:\t" + lcp_values(link.lcp_data.remote);
  text += state_line("PAP", link.pap);
  text +=
      strprintf("\tMessage: '%s'\n", link.pap_data.message.empty() ? "none" : link.pap_data.message.c_str());
  text += state_line("IPCP", link.ipcp);

  const IpcpData& ipcp = link.ipcp_data;
  const uint32_t own = ipcp.local.work.address;
  const uint32_t peer = ipcp.peer_address();
  const std::string compression = compression_lines(ipcp, ipcp.local, "In", vj_receive_statistics) +
                                  compression_lines(ipcp, ipcp.remote, "Out", vj_send_statistics);
  return text + "\tlocal IP address: " + format_address(own) +
         "  remote IP address: " + format_address(peer) + "\n" + compression;
}

}  // namespace zorv
