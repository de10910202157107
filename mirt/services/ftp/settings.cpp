// The FTP settings that only the console of mirt has: the client's initial type and the server's idle
// timer.

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/ftp/client.h"
#include "mirt/services/ftp/server.h"

namespace mirt {

// Shows or sets the FTP defaults held in globals; `ftype` goes by the first letter of its argument
// alone, in either case, so "binary" and "image" both select image, while an empty or unknown word
// changes nothing and returns 1.
int ftype_command(Args argv) {
  if (argv.size() < 2) {
    out_put_string("Ftp initial TYPE is ");
    if (ftp_initial_type == ftp_type::ascii) out_put_string("Ascii\n");
    if (ftp_initial_type == ftp_type::image) out_put_string("Image\n");
    if (ftp_initial_type == ftp_type::logical) out_printf("Logical bytesize %u\n", ftp_initial_byte_size);
    return 0;
  }
  switch (to_lower(argv[1].empty() ? '\0' : argv[1][0])) {
    case 'a': ftp_initial_type = ftp_type::ascii; return 0;
    case 'b':
    case 'i': ftp_initial_type = ftp_type::image; return 0;
    case 'l':
      ftp_initial_type = ftp_type::logical;
      // Without a size the type still becomes logical and the byte size set earlier stays in
      // force.
      if (argv.size() > 2) ftp_initial_byte_size = string_to_long(argv[2]);
      return 0;
    default: out_printf("Invalid type %s\n", argv[1].c_str()); return 1;
  }
}

int ftptdisc_command(Args argv) {
  return param_set_long(ftp_idle_seconds, "Ftp redundancy timer (sec)", argv);
}

}  // namespace mirt
