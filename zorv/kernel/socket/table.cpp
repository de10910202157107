#include <algorithm>

#include "platform/clock.h"
#include "zorv/kernel/socket/lzw_stream.h"
#include "zorv/kernel/socket/transport.h"

namespace zorv {
namespace {

constexpr int first_number = 128;
constexpr int last_number = 32767;

/// Indexed by number less `first_number`; its last slot is always in use. It is never destroyed, because
/// a `Socket` in some other static object may outlast it.
std::vector<Owned<sock_record>>& table() {
  static auto& records = *new std::vector<Owned<sock_record>>;
  return records;
}

std::optional<size_t> free_slot() {
  auto& records = table();
  if (records.size() <= last_number - first_number) {
    records.emplace_back();
    return records.size() - 1;
  }
  const auto gap = std::find(records.begin(), records.end(), nullptr);
  if (gap == records.end()) return std::nullopt;
  return gap - records.begin();
}

Owned<sock_record> remove_from_table(int s) {
  auto& records = table();
  Owned<sock_record> socket = std::move(records[s - first_number]);
  while (!records.empty() && !records.back()) records.pop_back();
  return socket;
}

void close_last_reference(sock_record& socket) {
  // A socket is often closed on the way out of a failure whose error is still to be reported.
  const int error = errno;
  {
    const NoWait no_wait;
    sock_push_output(socket);
    const std::string ratios = lzw_ratio_report(socket);
    if (socket.has_block() && socket.transport->close) socket.transport->close(socket);

    const Owned<sock_record> closed = remove_from_table(socket.number);
    proc_signal_event(closed.get());
    proc_alert(closed->look, wake::watched_gone);
    if (!ratios.empty()) out_put_string(ratios);
  }
  errno = error;
}

}  // namespace

Socket::Socket(const Socket& other) : Socket(sock_add_ref(other.number_)) {}

Socket::~Socket() {
  sock_record* socket = sock_lookup(number_);
  if (!socket) return;
  if (socket->refs > 1) {
    --socket->refs;
  } else {
    close_last_reference(*socket);
  }
}

sock_record* sock_lookup(int s) {
  if (s < first_number) return nullptr;
  const auto slot = static_cast<size_t>(s - first_number);
  return slot < table().size() ? table()[slot].get() : nullptr;
}

sock_record* sock_require(int s) {
  sock_record* socket = sock_lookup(s);
  if (!socket) errno = sock_error::bad_socket;
  return socket;
}

int sock_next(int s) {
  const int end = first_number + static_cast<int>(table().size());
  for (int next = std::clamp(s, first_number - 1, end) + 1; next < end; ++next) {
    if (sock_lookup(next)) return next;
  }
  return -1;
}

Socket sock_allocate(const Transport& transport) {
  Owned<sock_record> socket = heap_new<sock_record>();
  const auto slot = socket ? free_slot() : std::nullopt;
  if (!slot) {
    errno = sock_error::no_memory;
    return {};
  }
  const int number = first_number + static_cast<int>(*slot);
  socket->number = number;
  socket->transport = &transport;
  socket->owner = current_process;
  socket->created = pc::now();
  socket->settings.eol = transport.eol;
  table()[*slot] = std::move(socket);
  return Socket::adopt(number);
}

Socket sock_add_ref(int s) {
  if (s == -1) return {};
  sock_record* socket = sock_require(s);
  if (!socket) return {};
  ++socket->refs;
  return Socket::adopt(s);
}

process_record* sock_set_owner(int s, process_record* owner) {
  sock_record* socket = sock_require(s);
  if (!socket) return nullptr;
  process_record* before = socket->owner;
  if (owner) socket->owner = owner;
  return before;
}

void sock_abort_owned(process_record& process) {
  const NoWait no_wait;
  for (int s = sock_next(0); s != -1; s = sock_next(s)) {
    sock_record& socket = *sock_lookup(s);
    if (socket.owner != &process) continue;
    socket.owner = nullptr;
    sock_shutdown(s, Shutdown::abort);
  }
}

void sock_expect_echo_reports(int s) {
  if (sock_record* socket = sock_lookup(s)) socket->expects_echo_reports = true;
}

bool sock_expects_echo_reports(int s) {
  const sock_record* socket = sock_lookup(s);
  return socket && socket->expects_echo_reports;
}

void sock_set_watcher(int s, process_record* watcher) {
  if (sock_record* socket = sock_lookup(s)) socket->look = watcher;
}

process_record* sock_watcher(int s) {
  const sock_record* socket = sock_lookup(s);
  return socket ? socket->look.get() : nullptr;
}

}  // namespace zorv
