// Files that the node reads back. The first byte says which, and the rest is its content.

#include "tests/fuzz/fuzz_node.h"
#include "zorv/net/dns/cache.h"
#include "zorv/net/dns/file_update.h"
#include "zorv/net/dns/resolver.h"

namespace zorv {
namespace {

// Each input replaces one file, and then the sessions or lookups that may read it are run.
class Files : public FuzzNode {
 public:
  Files() { configure({"domain cache wait 1"}); }

 private:
  void feed(std::string_view input) override {
    // The kind needs a byte, but the content may be empty and then makes an empty file. Other
    // kinds do nothing.
    if (input.empty()) return;
    const std::string_view content = input.substr(1);
    switch (input[0]) {
      case 'I': return read_mail_with("spool/mail/n0joe.ind", content);
      case 'A': return read_mail_with("spool/mail/n0joe.txt", content);
      case 'U': return read_mail_with("spool/users.dat", content);
      case 'D': return resolve_with(content);
    }
  }

  // The file is written before the first session. SMTP comes last, so the POP3 and telnet sessions
  // meet the file before this input's new message arrives.
  void read_mail_with(const std::string& path, std::string_view content) {
    write_file(path, content);
    talk(110, "USER n0joe\r\nPASS secret\r\nLIST\r\nRETR 1\r\nTOP 2 1\r\nQUIT\r\n");
    talk(23, "n0joe\r\nsecret\r\nla\r\nr 1\r\nv 2\r\nk 1\r\nb\r\n");
    talk(25,
         "HELO else.test\r\nMAIL FROM:<ann@else.test>\r\nRCPT TO:<n0joe>\r\nDATA\r\nMore.\r\n.\r\nQUIT\r\n");
  }

  void resolve_with(std::string_view content) {
    // Emptied first, so that records from an earlier input cannot answer in place of the file.
    cache_records().clear();
    write_file("domain.txt", content);
    lookup_host_address("a.test.");
    lookup_host_name(0x0a000009, true);
    lookup_mail_exchangers("a.test.", 0);
    lookup_mailbox_records("a.test.");
    run("domain cache list");
    dfile_schedule_update();
    pass_ms(1500);
  }
};

}  // namespace

std::unique_ptr<FuzzNode> FuzzNode::make() { return std::make_unique<Files>(); }

}  // namespace zorv
