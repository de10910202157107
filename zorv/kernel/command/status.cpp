// `status` and `info`: how the program is doing, and what it holds.

#include "platform/clock.h"
#include "platform/drive.h"
#include "platform/screen.h"
#include "zorv/features.h"
#include "zorv/kernel/command/commands.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/core/packet.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr const char* program_name = features::full ? "zorv" : "zorvlite";

/// The machine is flat, so the program's code, data and prefix all lie in this segment.
constexpr unsigned program_segment = 0;

std::string open_file_row(const pc::OpenFile& file) {
  const std::string base = to_upper(file.path.substr(file.path.find_last_of("/\\:") + 1));
  const size_t dot = base.rfind('.');
  const std::string extension = dot == base.npos ? "" : base.substr(dot + 1);
  const char* access = !file.writes ? "r  " : !file.reads ? "w  " : "rw ";
  return strprintf("%-8.8s.%-3.3s%9lld%9lld   1 %s%04X drive C:    [%s]\n", base.substr(0, dot).c_str(),
                   extension.c_str(), static_cast<long long>(file.size),
                   static_cast<long long>(file.position), access, program_segment, program_name);
}

std::string open_file_table() {
  std::string rows;
  for (const pc::OpenFile& file : pc::open_files()) {
    if (!file.path.empty()) rows += open_file_row(file);
  }
  if (rows.empty()) return rows;
  return "\n                 Table of Open Files.\n"
         "                 --------------------\n"
         "Name           length   offset hnd acc PSP device type/owner\n"
         "----           ------   ------ --- --- --- -----------------\n" +
         rows;
}

const char* only_if(bool present, const char* text) { return present ? text : ""; }

}  // namespace

int status_command(Args) {
  const std::time_t now = pc::now();
  out_printf("ZORV version %s\n%s", version_text, banner_text);
  out_printf("Tty: %d rows, %d columns\n", pc::screen_size().rows, pc::screen_size().columns);
  out_printf("VEK load info: CS=0x%04x DS=0x%04x", program_segment, program_segment);
  out_printf("\nThe system time is %s", format_ctime(now).c_str());
  out_printf("VEK was started on %s\n", format_ctime(station.start_time).c_str());
  out_printf("Uptime => %s\n", format_duration(static_cast<int32_t>(secclock())).c_str());
  out_printf("Localtime is UTC%+ld minutes\n\n", pc::utc_offset(now) / 60);
  out_printf("The station is currently %sttended.\n", station.attended ? "A" : "Una");
  out_put_string(open_file_table());
  return 0;
}

int info_command(Args) {
  const std::string parts[] = {
      strprintf("ZORV %s (%s for Linux) containing:\n\n", version_text, program_name),
      "TCP Servers:  SMTP  FINGER  FTP  TELNET  TTYLINK\n",
      only_if(features::convers && features::pop3_server, "             CONVERS POP3\n"),
      "TCP Clients: SMTP FINGER FTP TELNET TTYLINK\n",
      features::convers ? "            CONVERS NNTP POP3 LOOK\n" : "            NNTP POP3 LOOK\n",
      "    with LZW compression for TCP sockets\n",
      "    with TCP/IP access controls\n",
      only_if(features::remote_server, "UDP Servers:  REMOTE\n"),
      "Mailbox Server\n",
      "Full Service BBS with:\n",
      only_if(features::expiry, "     Message and BID expiry\n"),
      "     'Mail For' beaconing\n",
      "     AX.25 mail forwarding\n",
      only_if(features::hop_check, "Hopcheck IP path tracing\n"),
      strprintf("%d interrupt buffers of %d bytes\n", interrupt_pool.nibufs, interrupt_pool.ibufsize),
      "Generic async (8250/16450/16550) interface driver\n",
      "Async interface drivers:  KISS-TNC  AX.25\n",
      features::ppp ? "Async IP drivers:  Point-to-Point (PPP)  Serial Line (SLIP)\n"
                    : "Async IP drivers:  Serial Line (SLIP)\n",
      only_if(features::header_compression, "      with Van Jacobson compression for PPP/SLIP\n"),
      "FTP Software's PACKET driver interface\n",
      "Generic ethernet driver\n",
      "Hardware interface packet tracing code\n",
      "Multitasking capability when shelling out to MS-DOS\n",
  };
  for (const std::string& part : parts) out_put_string(part);
  return 0;
}

}  // namespace zorv
