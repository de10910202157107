#include "mirt/kernel/trace/commands.h"

#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/trace.h"

namespace mirt {

void show_trace_setting(const iface& interface) {
  std::string text = interface.name + ":";
  const uint16_t flags = interface.trace_flags;
  if (interface.kiss_port != 0) {
    text += " Trace on master iface only";
  } else if (flags & (trace_flag::output | trace_flag::input | trace_flag::raw)) {
    if (flags & trace_flag::input) text += " input";
    if (flags & trace_flag::output) text += " output";
    if (flags & trace_flag::no_broadcasts) text += " - no broadcasts";
    if (flags & trace_flag::ascii) {
      text += " (ASCII dump)";
    } else if (flags & trace_flag::hex) {
      text += " (Hex/ASCII dump)";
    } else {
      text += " (headers only)";
    }
    if (flags & trace_flag::raw) text += " Raw output";
    if (interface.trace_file) text += " trace file: " + interface.trace_file_name;
  } else {
    text += " tracing off";
  }
  out_printf("%s\n", text.c_str());
}

int trace_command(Args argv) {
  if (argv.size() < 2) {
    for (Weak<iface> each = iface_list; each; each = each->next) show_trace_setting(*each);
    return 0;
  }
  iface* const interface = find_iface_by_name(argv[1]);
  if (!interface) {
    out_printf("Interface %s unknown\n", argv[1].c_str());
    return 1;
  }
  if (argv.size() == 2) {
    show_trace_setting(*interface);
    return 0;
  }
  const Weak<iface> traced = interface;
  interface->trace_flags = parse_hex_long(argv[2]);
  close_trace_file(*interface);
  if (argv.size() > 3) {
    pc::File file = open_file_logged(argv[3], "at+", 0, true);
    if (traced && file) {
      traced->trace_file = std::move(file);
      traced->trace_file_name = argv[3];
    }
  }
  return 0;
}

}  // namespace mirt
