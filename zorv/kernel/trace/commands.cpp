#include "zorv/kernel/trace/commands.h"

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/kernel/trace/console_trace.h"
#include "zorv/kernel/trace/trace.h"

namespace zorv {
namespace {

struct TraceKeyword {
  std::string_view keyword;
  uint16_t value;
  uint16_t mask;
};

constexpr uint16_t dump_flags = trace_flag::ascii | trace_flag::hex;

constexpr TraceKeyword trace_keyword_table[] = {
    {"input", trace_flag::input, trace_flag::input},
    {"-input", 0, trace_flag::input},
    {"output", trace_flag::output, trace_flag::output},
    {"-output", 0, trace_flag::output},
    {"broadcast", 0, trace_flag::no_broadcasts},
    {"-broadcast", trace_flag::no_broadcasts, trace_flag::no_broadcasts},
    {"raw", trace_flag::raw, trace_flag::raw},
    {"-raw", 0, trace_flag::raw},
    {"ascii", trace_flag::ascii, dump_flags},
    {"-ascii", 0, dump_flags},
    {"hex", trace_flag::hex, dump_flags},
    {"-hex", trace_flag::ascii, dump_flags},
    {"off", 0, UINT16_MAX},
};

uint16_t changed_flags(uint16_t flags, std::string_view word) {
  for (const TraceKeyword& row : trace_keyword_table) {
    if (row.keyword.starts_with(word)) return static_cast<uint16_t>((flags & ~row.mask) | row.value);
  }
  return static_cast<uint16_t>(parse_hex_long(word));
}

const char* dump_kind_text(uint16_t flags) {
  if (flags & trace_flag::hex) return " (Hex/ASCII dump)";
  return flags & trace_flag::ascii ? " (ASCII dump)" : " (headers only)";
}

std::string setting_text(const iface& shown) {
  const uint16_t flags = shown.trace;
  std::string text = shown.name + ':';
  if (!(flags & (trace_flag::input | trace_flag::output | trace_flag::raw))) return text + " tracing off\n";

  if (flags & trace_flag::input) text += " input";
  if (flags & trace_flag::output) text += " output";
  if (flags & trace_flag::no_broadcasts) text += " - no broadcasts";
  text += dump_kind_text(flags);
  if (flags & trace_flag::raw) text += " Raw output";
  if (!shown.trace_file.empty()) text += " trace file: " + shown.trace_file;
  return text + '\n';
}

/// Points the trace at the file, if one is named, or else at whoever gave the command. Returns a complaint.
std::string direct_trace(iface& traced, Args file_word) {
  traced.trace_socket = console_trace_socket();
  traced.trace_file.clear();
  if (file_word.empty()) {
    if (!at_console()) traced.trace_socket = current_process->output;
    return {};
  }

  const std::string& name = file_word.front();
  Socket file = sock_open_file(name, "at+");
  if (!file) return strprintf("Can't open socket for %s\n", name.c_str());
  traced.trace_socket = std::move(file);
  traced.trace_file = name;
  return {};
}

}  // namespace

int trace_command(Args argv) {
  std::string text;
  if (argv.size() < 2) {
    for (const auto& each : interfaces()) text += setting_text(*each);
  } else {
    iface* traced = require_iface(argv[1]);
    if (!traced) return 1;
    if (argv.size() > 2) {
      traced->trace = changed_flags(traced->trace, argv[2]);
      text = direct_trace(*traced, argv.subspan(3));
    }
    text += setting_text(*traced);
  }
  out_put_string(text);
  return 0;
}

int strace_command(Args argv) {
  return param_set_bool(trace_settings.to_session, "Trace to session",
                        trace_session() ? argv : argv.first(1));
}

}  // namespace zorv
