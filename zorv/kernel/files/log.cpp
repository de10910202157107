#include "zorv/kernel/files/log.h"

#include <cerrno>
#include <cstdarg>

#include "platform/clock.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/socket.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

// Where the fields begin in "Fri Dec  5 14:03:09 1997".
constexpr size_t month_column = 4;
constexpr size_t day_column = 8;
constexpr size_t hour_column = 11;
constexpr size_t short_year_column = 22;

std::string log_path(const std::string& date) {
  return strprintf("%s/%2.2s%3.3s%2.2s", paths.LogsDir.c_str(), &date[day_column], &date[month_column],
                   &date[short_year_column]);
}

std::string peer_text(int socket) {
  const auto peer = socket < 0 ? std::nullopt : sock_get_peer_name(socket);
  return peer ? sock_address_text(*peer) : "";
}

}  // namespace

bool logging = true;

std::string todays_log_path() { return log_path(format_ctime(pc::now())); }

void log_event(int socket, const char* format, ...) {
  if (!logging) return;
  // A failure is often logged first and then reported from `errno`.
  const int error = errno;
  va_list arguments;
  va_start(arguments, format);
  const std::string message = vstrprintf(format, arguments);
  va_end(arguments);

  const std::string peer = peer_text(socket);
  const std::string date = format_ctime(pc::now());
  fopen_guarded(log_path(date), "at+")
      .printf("%9.9s%s - %s\n", &date[hour_column], peer.c_str(), message.c_str());
  errno = error;
}

}  // namespace zorv
