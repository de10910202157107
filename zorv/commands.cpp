// The tables that name every command and server of the program.

#include "zorv/kernel/command/commands.h"

#include "zorv/features.h"
#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/console/commands.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/commands.h"
#include "zorv/kernel/iface/commands.h"
#include "zorv/kernel/socket/commands.h"
#include "zorv/kernel/trace/commands.h"
#include "zorv/net/ax25/commands.h"
#include "zorv/net/dns/commands.h"
#include "zorv/net/ethernet/commands.h"
#include "zorv/net/hop/commands.h"
#include "zorv/net/ip/commands.h"
#include "zorv/net/ppp/commands.h"
#include "zorv/net/serial/commands.h"
#include "zorv/net/tcp/commands.h"
#include "zorv/net/udp/commands.h"
#include "zorv/services/convers/commands.h"
#include "zorv/services/expiry/commands.h"
#include "zorv/services/finger/commands.h"
#include "zorv/services/forward/commands.h"
#include "zorv/services/ftp/commands.h"
#include "zorv/services/look/commands.h"
#include "zorv/services/mail/commands.h"
#include "zorv/services/mailbox/commands.h"
#include "zorv/services/news/commands.h"
#include "zorv/services/pop3/commands.h"
#include "zorv/services/popmail/commands.h"
#include "zorv/services/remote/commands.h"
#include "zorv/services/remote_client/commands.h"
#include "zorv/services/store/commands.h"
#include "zorv/services/telnet/commands.h"
#include "zorv/services/ttylink/commands.h"

namespace zorv {
namespace {

// The number after as_call is the least count of words, with the subcommand itself as the first:
// asy needs 8, from "asy" to <speed>, and kiss needs 4, since [mtu] may be left out. Change it
// together with the usage text beside it. as_call fills the place where other rows give a stack
// size, as the fields go by position. The two texts for asy differ in the ppp type, which is
// offered only where features::ppp is on.
constexpr command_row<> attach_commands[] = {
    {"asy", attach_asy_command, as_call, 8,
     features::ppp ? "attach asy <address> <vector> slip|ax25|ppp <label> <bufsize> <mtu> <speed> [options]"
                   : "attach asy <address> <vector> slip|ax25 <label> <bufsize> <mtu> <speed> [options]"},
    {"kiss", kiss_attach, as_call, 4, "attach kiss <asy_interface_label> <port> <label> [mtu]"},
    {"packet", attach_packet_command, as_call, 5, "attach packet <int#> <label> <buffers> <mtu> [ip_addr]"},
};

// A number here is a stack size in words, for a handler that runs in a process of its own: 160 for
// ax25, 2048 for forward, 768 for remote. A result of 0 then tells that the process was created,
// not that the server came up. Names may be shortened, and the order settles what a short word
// means: "f" fits finger, ftp and forward, so it means finger, and forward needs at least "fo". A
// server that the build lacks keeps its row, with a null handler.
constexpr command_row<> start_commands[] = {
    {"ax25", ax25_start_command, 160},
    {"convers", features::convers ? convers_start_command : nullptr},
    {"finger", finger_start_command},
    {"ftp", ftp_start_command},
    {"forward", forward_start_command, 2048},
    {"pop3", features::pop3_server ? pop3_start_command : nullptr},
    {"smtp", smtp_start_command},
    {"telnet", telnet_start_command},
    {"ttylink", ttylink_start_command},
    {"remote", features::remote_server ? remote_start_command : nullptr, 768},
};

// Has the same names in the same order as start_commands, so that a shortened word picks the same
// server in both: "f" is finger, and ttylink needs "tt". Add a server to both tables, under the
// same feature test. No row here asks for a stack size, not even for the servers whose start
// command does.
constexpr command_row<> stop_commands[] = {
    {"ax25", ax25_stop_command},       {"convers", features::convers ? convers_stop_command : nullptr},
    {"finger", finger_stop_command},   {"ftp", ftp_stop_command},
    {"forward", forward_stop_command}, {"pop3", features::pop3_server ? pop3_stop_command : nullptr},
    {"smtp", smtp_stop_command},       {"telnet", telnet_stop_command},
    {"ttylink", ttylink_stop_command}, {"remote", features::remote_server ? remote_stop_command : nullptr},
};

// argv[0] is "attach" itself and argv[1] names the hardware. The minimum of 2 in the main table
// stands for these two words; the larger minimums in attach_commands count from the hardware name
// on.
int attach_command(Args argv) { return subcommand_dispatch(attach_commands, argv); }

int start_command(Args argv) {
  // A server outlives whoever started it, so it reports to the console.
  const Redirection to_console(main_process().input, main_process().output);
  // The redirection is still in force here, so what the dispatch itself prints, such as a
  // complaint about an unknown server, goes to the console too and not to the session that typed
  // the command. It has to be a named object, as an unnamed one would be gone before this line.
  return subcommand_dispatch(start_commands, argv);
}

// Answers on the output of whoever typed it, unlike start_command().
int stop_command(Args argv) { return subcommand_dispatch(stop_commands, argv); }

// Not in alphabetical order, and never to be sorted: "c" is connect and "d" is disconnect.
constexpr command_row<session_entry> commands[] = {
    {"", resume_session_command},
    {"!", shell_command},
    {"abort", abort_command},
    {"arp", arp_command},
    {"asystat", asystat_command},
    {"at", at_command},
    {"attach", attach_command, as_call, 2, "attach <hardware> <hw specific options>"},
    {"attended", attended_command},
    {"ax25", ax25_command},
    {"bbs", telnet_command, 1024},
    {"connect", connect_command, 1024, 3, "connect <interface> <callsign>"},
    {"cd", cd_command},
    {"close", close_command},
    {"cls", cls_command},
    {"comm", comm_command, as_call, 3, "comm <interface> <text-string>"},
    {"convers", features::convers ? convers_command : nullptr},
    {"copy", copy_command, as_call, 3, "copy <file> <newfile>"},
    {"disconnect", close_command},
    {"dir", dir_command},
    {"delete", delete_command, as_call, 2, "delete <file>"},
    {"detach", detach_command, as_call, 2, "detach <interface>"},
    {"domain", domain_command},
    {"dump", dump_command},
    {"echo", echo_command},
    {"eol", eol_command},
    {"exit", exit_command},
    {"expire", features::expiry ? expire_command : nullptr},
    {"finger", finger_command, 1024, 2, "finger name@host"},
    {"fkey", fkey_command},
    {"ftp", ftp_command, 2048, 2, "ftp <address>"},
    {"ftype", ftype_command},
    {"ftpclzw", ftpclzw_command},
    {"ftpslzw", ftpslzw_command},
    {"ftpmaxservers", ftpmaxservers_command},
    {"ftptdisc", ftptdisc_command},
    {"help", help_command},
    {"history", history_command},
    {"hop", features::hop_check ? hop_command : nullptr},
    {"hostname", hostname_command},
    {"icmp", icmp_command},
    {"ifconfig", ifconfig_command},
    {"info", info_command},
    {"index", index_command, 2048, 2, "index <mailbox>"},
    {"ip", ip_command},
    {"isat", isat_command},
    {"kick", kick_command},
    {"log", log_command},
    {"look", look_command, 1024, 2, "look <user|sock#>"},
    {"lzw", lzw_command, as_call, 2, "lzw <mode|bits|trace>"},
    {"lzwlink", telnet_command, 1024, 2, "lzwlink <address> [port]"},
    {"mail", mail_command},
    {"mailmsg", mailmsg_command, as_call, 3, "mailmsg <to> [<subj>] <msg|/pathname>"},
    {"mbox", mbox_command},
    {"memory", memory_command},
    {"mkdir", mkdir_command, as_call, 2, "mkdir <directory>"},
    {"mode", mode_command, as_call, 2, "mode <interface>"},
    {"more", more_command, as_call, 2, "more <file> [searchstring]"},
    {"motd", motd_command},
    {"multitask", multitask_command},
    {"nntp", nntp_command},
    {"oldbid", features::expiry ? oldbid_command : nullptr},
    {"param", param_command, as_call, 2, "param <interface>"},
    {"pause", pause_command},
    {"ping", ping_command, 512, 2, "ping <hostid> [<length> [<interval> [incflag]]]"},
    {"pkstat", pkstat_command},
    {"popmail", popmail_command},
    {"ppp", features::ppp ? ppp_command : nullptr},
    {"prompt", prompt_command},
    {"ps", ps_command},
    {"pwd", cd_command},
    {"record", record_command},
    {"remark", remark_command},
    {"remote", remote_command, as_call, 3,
     "remote [-p port] [-k key] [-a kickaddr] <address> exit|reset|kick"},
    {"rename", rename_command, as_call, 3, "rename <oldfile> <newfile>"},
    {"reset", reset_command},
    {"rewrite", rewrite_command, as_call, 2, "rewrite <address>"},
    {"rmdir", rmdir_command, as_call, 2, "rmdir <directory>"},
    {"route", route_command},
    {"session", session_command},
    {"shell", shell_command},
    {"skick", skick_command, as_call, 2, "skick <socket#>"},
    {"smtp", smtp_command},
    {"socket", socket_command},
    {"source", source_command, as_call, 2, "source <filename>"},
    {"start", start_command, as_call, 2, "start <servername>"},
    {"stop", stop_command, as_call, 2, "stop <servername>"},
    {"status", status_command},
    {"split", connect_command, 1024, 3, "split <interface> <callsign>"},
    {"tcp", tcp_command},
    {"tail", tail_command, as_call, 2, "tail <filename>"},
    {"taillog", taillog_command},
    {"telnet", telnet_command, 1024, 2, "telnet <address> [port]"},
    {"ttylink", telnet_command, 1024, 2, "ttylink <address> [port]"},
    {"third-party", third_party_command},
    {"trace", trace_command},
    {"strace", strace_command},
    {"udp", udp_command},
    {"upload", upload_command},
    {"watchdog", watchdog_command},
    {"write", write_command, as_call, 3, "write <user|sock#> <msg>"},
    {"writeall", writeall_command, as_call, 2, "writeall <msg>"},
    {"?", help_command},
};

}  // namespace

// The array has static storage, so it outlives every caller. Its first row must stay first: a
// blank line is split into one empty word, which fits the start of every name, so a row put above
// it would take blank lines away from resume_session_command.
command_table<session_entry> top_level_commands() { return commands; }

// Runs one line as if it had been typed, with short names settled by the order of the rows: "rem"
// means remark, and remote needs "remo". `previous` is handed on untouched and may be left out, as
// the `at` handler does.
int run_command(std::string_view line, session_entry* previous) {
  return command_parse(commands, unknown_command_text, line, previous);
}

}  // namespace zorv
