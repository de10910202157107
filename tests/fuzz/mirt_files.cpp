// Files that the node reads back. The first byte says which, and the rest is its content; then the node
// is made to read it.

#include <array>

#include "mirt/kernel/core/heap.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/dns/message.h"
#include "mirt/release.h"
#include "mirt/route_files.h"
#include "platform/wiring.h"
#include "tests/fuzz/mirt_fuzz_node.h"
#include "tests/unit/udp_wire.h"

namespace mirt {
namespace {

class Files : public FuzzNode {
 public:
  Files() {
    pc::wire_packet_drivers();
    // The route files name interfaces by their number at attach.
    configure({"attach packet 60 eth0 5 1500 10.0.0.1", "attach packet 62 ap0 5 256",
               "ifconfig ap0 ipaddress 10.0.0.1"});
  }

 private:
  void feed(std::string_view input) override {
    if (input.empty()) return;
    const std::string_view content = input.substr(1);
    switch (input[0]) {
      case 'D': return zone_file(content);
      case 'R': return route_file("iproute.dat", content);
      case 'P': return route_file("arproute.dat", content);
      case 'X': return route_file("axroute.dat", content);
      case 'U': return log_in_with("ftpusers", content);
      case 'B': return log_in_with("bbs.cfg", content);
      case 'C': return convers_file(content);
      case 'A': return read_news_with("spool/news/active", content);
      case 'H': return read_news_with("spool/news/history", content);
      case 'F': return forward_file(content);
      case 'M': return read_mail_with(content);
      case 'Q': return run_queue_with("spool/mqueue/1.wrk", content);
      case 'S': return run_queue_with("spool/mqueue/sequence.seq", content);
      case 'L': return send_mail_with("alias", content);
      case 'W': return send_mail_with("spool/rewrite", content);
      case 'V': return call_ftp_with(content);
      case 'O': return read_mail_with("popusers", content);
      case 'N': return read_news_with("spool/news/pointer", content);
    }
  }

  /// A user's mail file, as the mailbox and the POP server read it and write it back.
  void read_mail_with(std::string_view content) { read_mail_with("spool/mail/n0joe.txt", content); }

  void read_mail_with(const std::string& path, std::string_view content) {
    write_file(path, content);
    talk(23, "n0joe\r\nsecret\r\nl\r\nr 1\r\nr 2\r\nk 1\r\nl\r\nbye\r\n");
    if (release::mirt4) {
      talk(109, "HELO n0joe secret\r\nREAD\r\nRETR\r\nACKD\r\nREAD 2\r\nRETR\r\nNACK\r\nQUIT\r\n");
    } else {
      talk(110,
           "USER n0joe\r\nPASS secret\r\nSTAT\r\nLIST\r\nLAST\r\nTOP 1 1\r\nRETR 2\r\nDELE 1\r\nLIST 2\r\n"
           "QUIT\r\n");
    }
  }

  /// The queue's files, as the queue runner reads them and hands the job to the node's own server.
  void run_queue_with(const std::string& path, std::string_view content) {
    write_file("spool/mqueue/1.wrk", "127.0.0.1\nann@else.test\nn0joe@127.0.0.1\n");
    write_file("spool/mqueue/1.txt", "From: ann@else.test\nSubject: queued\n\nbody\n");
    write_file(path, content);
    run("smtp list");
    run("smtp kick");
    pass_ms(20'000);
    talk(25, "HELO else.test\r\nMAIL FROM:<ann@else.test>\r\nRCPT TO:<n0joe>\r\nDATA\r\nhi\r\n.\r\nQUIT\r\n");
    run("smtp list");
  }

  /// The files that the SMTP server looks recipients up in.
  void send_mail_with(const std::string& path, std::string_view content) {
    write_file(path, content);
    talk(25,
         "HELO else.test\r\nMAIL FROM:<ann@else.test>\r\nRCPT TO:<team>\r\nRCPT TO:<n0joe@old.test>\r\n"
         "RCPT TO:<bob@else.test>\r\nRCPT TO:<!ampr.general>\r\nEXPN team\r\nEXPN n0joe\r\nDATA\r\n"
         "Subject: hi\r\n\r\nbody\r\n.\r\nQUIT\r\n");
  }

  /// The FTP client's login file, on a session with the node's own server.
  void call_ftp_with(std::string_view content) {
    write_file("vek.rc", content);
    start_ftp_session("secret\nsecret\ndir\nquit\n");
    pass_ms(30'000);
  }

  void zone_file(std::string_view content) {
    write_file("domain.txt", content);
    host_cache_init();
    lookup_host_address("a.test");
    dns_query("a.test.", dns_type::mx, 0);
    dns_query("9.0.0.10.in-addr.arpa.", dns_type::ptr, 0);
    dns_query("test.", dns_type::any, 0);
    // A query to the domain server: id 1, recursion desired, "a.test" ANY.
    send_datagram(53, std::string_view("\0\1\1\0\0\1\0\0\0\0\0\0\1a\4test\0\0\xff\0\1", 24));
    run("domain cache list");
  }

  void route_file(const std::string& name, std::string_view content) {
    write_file(name, content);
    route_files_load();
    run("route");
    run("arp");
    run("ax25 route");
    route_files_save();
    settle();
    forget_routes();
  }

  /// What a file put in the tables goes, so that the next input finds them as they were.
  void forget_routes() {
    run("route flush");
    for (arp_entry* chain : arp_table) {
      for (arp_entry* entry = chain; entry;) {
        arp_entry* const next = entry->next;
        remove_arp_entry(*entry);
        entry = next;
      }
    }
    for (ax25_route_entry*& head : ax25_route_table) {
      while (ax25_route_entry* const entry = head) {
        head = entry->next;
        entry->~ax25_route_entry();
        heap_free(entry);
      }
    }
  }

  void log_in_with(const std::string& path, std::string_view content) {
    write_file(path, content);
    talk(23, "n0joe\r\nsecret\r\nl\r\nbye\r\n");
    talk(23, "n0bbs\r\nsecret\r\n[MIRT-H$]\r\nF>\r\n");
    talk(21, "USER n0joe\r\nPASS secret\r\nLIST\r\nRETR note.txt\r\nQUIT\r\n");
    talk(21, "USER anonymous\r\nPASS a@b\r\nNLST\r\nQUIT\r\n");
  }

  void convers_file(std::string_view content) {
    write_file("convers.cfg", content);
    talk(3600, "/name joe\r\n/links\r\n/who\r\n/quit\r\n");
    pass_ms(70'000);
  }

  void read_news_with(const std::string& path, std::string_view content) {
    write_file(path, content);
    talk(119,
         "LIST\r\nGROUP ampr.general\r\nARTICLE 1\r\nARTICLE <1@else.test>\r\nNEWNEWS * 971201 000000\r\n"
         "IHAVE <1@else.test>\r\nIHAVE <2@else.test>\r\nPath: x\r\nNewsgroups: ampr.general\r\n"
         "Subject: s\r\nMessage-ID: <2@else.test>\r\n\r\nbody\r\n.\r\nQUIT\r\n");
    run("nntp");
  }

  void forward_file(std::string_view content) {
    write_file("spool/forward.bbs", content);
    run("mbox fkick");
    pass_ms(20'000);
  }

  UdpWire ethernet_wire_{"PC_PACKET_60", "ethernet"};
  UdpWire ax25_wire_{"PC_PACKET_62", "ax25"};
};

}  // namespace

std::unique_ptr<FuzzNode> FuzzNode::make() { return std::make_unique<Files>(); }

}  // namespace mirt
