// The servers that `start` and `stop` know, and the hardware that `attach` knows.

#include "mirt/servers.h"

#include "mirt/net/dns/server.h"
#include "mirt/net/ethernet/commands.h"
#include "mirt/net/kiss/framing.h"
#include "mirt/net/serial/attach.h"
#include "mirt/release.h"
#include "mirt/services/chat/chat.h"
#include "mirt/services/convers/convers.h"
#include "mirt/services/echo/echo.h"
#include "mirt/services/finger/finger.h"
#include "mirt/services/ftp/server.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/news/news.h"
#include "mirt/services/pop/pop.h"
#include "mirt/services/remote/server.h"
#include "mirt/services/smtp/smtp.h"
#include "mirt4/axip.h"
#include "mirt4/pop2.h"

namespace mirt {
namespace {

constexpr command_row<> server_start_commands[] = {
    {"ax25", ax25_start, 256},
    {"chat", chat_start, 256},
    {"convers", convers_start, 512},
    {"discard", discard_start, 256},
    {"domain", domain_server_start, 768},
    {"echo", echo_start, 256},
    {"finger", finger_start, 256},
    {"ftp", ftp_start, 256},
    {"nntp", nntp_start, release::mirt4 ? 512 : 768},
    {"pop", release::mirt4 ? pop2_start : Handler<void>(), 256},
    {"pop3", release::mirt4 ? Handler<void>() : pop3_start, 256},
    {"smtp", smtp_start, 256},
    {"telnet", telnet_start, 256},
    {"ttylink", chat_start, 256},
    {"remote", remote_start, release::mirt4 ? 768 : 1024},
    {"xconvers", xconvers_start, 512},
    {nullptr},
};

constexpr command_row<> server_stop_commands[] = {
    {"ax25", ax25_stop},
    {"chat", chat_stop},
    {"convers", convers_stop},
    {"discard", discard_stop},
    {"domain", domain_server_stop},
    {"echo", echo_stop},
    {"finger", finger_stop},
    {"ftp", ftp_stop},
    {"nntp", nntp_stop},
    {"pop", release::mirt4 ? pop2_stop : Handler<void>()},
    {"pop3", release::mirt4 ? Handler<void>() : pop3_stop},
    {"smtp", smtp_stop},
    {"telnet", telnet_stop},
    {"ttylink", chat_stop},
    {"remote", remote_stop},
    {"xconvers", xconvers_stop},
    {nullptr},
};

constexpr command_row<> attach_commands[] = {
    {"asy", attach_asy_command, as_call, 8,
     "attach asy <address> <vector> slip|ax25|nrs <label> <bufsize> <mtu> <speed> <c|v>"},
    {"kiss", kiss_attach, as_call, 4, "attach kiss <asy_iface_label> <port> <label> [mtu]"},
    {"packet", attach_packet_command, as_call, 4,
     "attach packet <int#> <label> <bufsize> <mtu> [<ip_address>]"},
    {"axip", release::mirt4 ? attach_axip_command : Handler<void>(), as_call, 4,
     "attach axip <label> <mtu> <remote_host>"},
    {nullptr},
};

}  // namespace

int start_command(Args argv) { return subcommand_dispatch(server_start_commands, argv); }
int stop_command(Args argv) { return subcommand_dispatch(server_stop_commands, argv); }
int attach_command(Args argv) { return subcommand_dispatch(attach_commands, argv); }

}  // namespace mirt
