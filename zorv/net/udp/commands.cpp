#include "zorv/net/udp/commands.h"

#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/udp/udp.h"

namespace zorv {
namespace {

int udp_status_command(Args) {
  out_put_string(mib_table_text(udp_mib.rows));
  out_put_string("&UCB Rcv-Q  Local socket\n");
  for (const Weak<UCB>& ucb : udp_ports().snapshot()) {
    if (ucb) show_udp_control_block(*ucb);
  }
  return 0;
}

constexpr command_row<> udp_commands[] = {
    {"status", udp_status_command},
};

}  // namespace

void show_udp_control_block(const UCB& ucb) {
  // The block may go while its address is turned into a name.
  const unsigned handle = ucb.handle;
  const int queued = ucb.rcvcnt();
  const std::string local = format_socket(ucb.local.address, ucb.local.port);
  out_printf("%4.4x%6d  %s\n", handle, queued, local.c_str());
}

int udp_command(Args argv) { return subcommand_dispatch(udp_commands, argv); }

}  // namespace zorv
