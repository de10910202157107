// The top-level command table. Its order decides abbreviations: a word runs the first row that it begins.
//
// The whole order, into which each command goes as it is built: (empty) ! abort arp asystat attach
// attended attribute ax25 bbs bell connect chat cd close dir delete detach domain echo eol escape exit
// finger ftp ftype ftptdisc help hostname icmp ifconfig ip kick log lzw mail mbox mem mkdir mode more motd
// mtask nntp param ping pop pop2 pop3 ps pwd record remote rename reset resetping rmdir route session save
// setping shell smtp socket source start status stop swap setsysop sysop tcp tail telnet thirdparty tip
// trace udp upload wrap write ?. mirt4 has no ftype, ftptdisc, mtask, pop2, pop3 or setsysop.

#include "mirt/commands.h"

#include <vector>

#include "mirt/kernel/command/commands.h"
#include "mirt/kernel/command/memory_command.h"
#include "mirt/kernel/command/process_commands.h"
#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/console/commands.h"
#include "mirt/kernel/console/status_line.h"
#include "mirt/kernel/files/commands.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/pager.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/commands.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/trace/commands.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/arp/mode.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/dns/commands.h"
#include "mirt/net/icmp/icmp.h"
#include "mirt/net/ip/commands.h"
#include "mirt/net/serial/asy.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/net/udp/udp.h"
#include "mirt/release.h"
#include "mirt/route_files.h"
#include "mirt/script.h"
#include "mirt/servers.h"
#include "mirt/services/chat/chat.h"
#include "mirt/services/finger/finger.h"
#include "mirt/services/ftp/client.h"
#include "mirt/services/ftp/server.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/mailbox/user_commands.h"
#include "mirt/services/news/news.h"
#include "mirt/services/popmail/popmail.h"
#include "mirt/services/remote_client/client.h"
#include "mirt/services/smtp/smtp.h"
#include "mirt/services/telnet/commands.h"
#include "mirt/shutdown.h"

namespace mirt {

const command_row<session_entry> main_commands[] = {
    {"", session_make_current},
    {"!", shell_command},
    {"abort", abort_command},
    {"arp", arp_command},
    {"asystat", asystat_command},
    {"attach", attach_command, as_call, 2, "attach <hardware> <hw specific options>"},
    {"attended", attended_command},
    {"attribute", attribute_command, as_call, 2, "attribute <color|mono>"},
    {"ax25", ax25_command},
    {"bbs", bbs_command, 1024},
    {"bell", bell_command},
    {"connect", connect_command, 1024, 2, "connect [<iface>] <call>"},
    {"chat", chat_command, 1024, 2, "chat <host>"},
    {"cd", cd_command},
    {"close", close_command},
    {"dir", dir_command, 1024},
    {"delete", delete_command, as_call, 2, "delete <file>"},
    {"detach", detach_command, as_call, 2, "detach <iface>"},
    {"domain", domain_command},
    {"echo", echo_command},
    {"eol", eol_command},
    {"escape", escape_command},
    {"exit", exit_command},
    {"finger", finger_command, 1024, 2, "finger <name|[@<host>]>"},
    {"ftp", ftp_command, 1536, 2, "ftp <host>"},
    {"ftype", release::mirt4 ? Handler<session_entry>() : ftype_command},
    {"ftptdisc", release::mirt4 ? Handler<session_entry>() : ftptdisc_command},
    {"help", help_command},
    {"hostname", hostname_command},
    {"icmp", icmp_command},
    {"ifconfig", ifconfig_command},
    {"ip", ip_command},
    {"kick", kick_command},
    {"log", log_command},
    {"lzw", lzw_command, as_call, 2, "lzw <bits|mode>"},
    {"mail", mail_command},
    {"mbox", mbox_command},
    {"mem", mem_command},
    {"mkdir", mkdir_command, as_call, 2, "mkdir <dir>"},
    {"mode", mode_command, as_call, 2, "mode <host> [mode]"},
    {"more", more_command, 768, 2, "more <file>"},
    {"motd", motd_command},
    {"mtask", release::mirt4 ? Handler<session_entry>() : mtask_command},
    {"nntp", nntp_command},
    {"param", param_command, as_call, 2, "param <iface>"},
    {"ping", ping_command, 1024, 2, "ping <host> <length> <interval> <incflag>"},
    {"pop", pop2_command},
    {"pop2", release::mirt4 ? Handler<session_entry>() : pop2_command},
    {"pop3", release::mirt4 ? Handler<session_entry>() : pop3_command},
    {"ps", ps_command},
    {"pwd", cd_command},
    {"record", record_command},
    {"remote", remote_command, as_call, 3, "remote [-p port] [-k key] [-a kickaddr] <host> exit|reset|kick"},
    {"rename", rename_command, as_call, 3, "rename <oldfile> <newfile>"},
    {"reset", reset_command},
    {"resetping", resetping_command, as_call, 2, "resetping <target>"},
    {"rmdir", rmdir_command, as_call, 2, "rmdir <dir>"},
    {"route", route_command},
    {"session", session_command},
    {"save", save_command},
    {"setping", setping_command},
    {"shell", shell_command},
    {"smtp", smtp_command},
    {"socket", socket_command},
    {"source", source_command, as_call, 2, "source <file>"},
    {"start", start_command, as_call, 2, "start <server>"},
    {"status", status_command},
    {"stop", stop_command, as_call, 2, "stop <server>"},
    {"swap", swap_command},
    {"setsysop", release::mirt4 ? Handler<session_entry>() : setsysop_command, as_call, 2, "<secret number>"},
    {"sysop", sysop_command, as_call, 2, "<number>"},
    {"tcp", tcp_command},
    {"tail", tail_command, as_call, 2, "tail <file>"},
    {"telnet", telnet_command, 1024, 2, "telnet <host>"},
    {"thirdparty", thirdparty_command},
    {"tip", tip_command, 1024, 2, "tip <iface>"},
    {"trace", trace_command},
    {"udp", udp_command},
    {"upload", upload_command},
    {"wrap", wrap_command},
    {"write", write_command, as_call, 2, "write <socket> <msg>"},
    {"?", help_command},
    {nullptr, {}, as_call, 0, "Invalid command. Try HELP."},
};

int help_command(Args) {
  std::vector<const char*> names;
  for (const char* name : command_names(main_commands)) {
    if (*name) names.push_back(name);
  }
  out_put_string("Main commands:\n");
  print_name_columns(names);
  return 0;
}

}  // namespace mirt
