#include <cstdarg>

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/trace/console_trace.h"
#include "zorv/net/ip/address.h"
#include "zorv/services/mail/settings.h"
#include "zorv/services/store/delivery.h"

namespace zorv {
namespace {

bool smtp_tracing(SmtpTrace level) {
  return level == SmtpTrace::always || delivery_settings.trace >= static_cast<int>(level);
}

}  // namespace

void smtp_trace(SmtpTrace level, const char* format, ...) {
  if (!smtp_tracing(level)) return;
  va_list arguments;
  va_start(arguments, format);
  usvprintf(console_trace_socket(), format, arguments);
  va_end(arguments);
  sock_flush(console_trace_socket());
}

std::string traced_address(SmtpTrace level, uint32_t address) {
  return smtp_tracing(level) ? format_address(address) : "";
}

}  // namespace zorv
