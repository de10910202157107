#include <cerrno>
#include <cstring>

#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/transfer.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/common/xlzw.h"
#include "zorv/services/ftp/client.h"

namespace zorv {
namespace {

bool is_success(int code) { return code >= 200 && code <= 299; }

/// One transfer, from the commands that set it up to the final reply. The server makes the connection.
class Transfer {
 public:
  Transfer(ftp_client_session& client, FtpDirection direction, FtpType type)
      : client_(client),
        type_(type),
        data_(sock_create(Family::internet, SocketKind::stream)),
        direction_(client.direction, direction),
        shown_socket_(client.session.second_socket, data_.number()) {}

  int data() const { return data_; }
  bool binary() const { return type_ != FtpType::ascii; }

  Progress progress() const {
    if (client_.verbosity < ftp_verbosity::hashes) return Progress::none;
    return client_.verbosity == ftp_verbosity::hashes ? Progress::hashes : Progress::byte_count;
  }

  /// True when the server has accepted the command, and so owes a final reply.
  bool request(const std::string& command) {
    const auto own = sock_get_local_name(client_.session.network);
    if (!own || sock_listen(data_, false) != 0) return false;
    if (type_ != client_.type_sent && !prepare(Step::type, type_command())) return false;
    if (!prepare(Step::port, "PORT " + format_host_port(own->address, sock_get_local_name(data_)->port)))
      return false;
    if (client_.lzw && !binary() && !offer_compression()) return false;

    send(command);
    const bool prepared = read_pending_replies();
    const int code = ftp_read_reply(client_, 100);
    const bool accepted = code >= 100 && code < 400;
    // A batch has gone out whole, so the server may begin what can no longer come out right.
    if (accepted && !prepared) {
      sock_shutdown(data_, Shutdown::abort);
      finish();
    }
    return accepted && prepared;
  }

  bool connect() {
    const bool connected = static_cast<bool>(sock_accept(data_));
    start_ = msclock();
    return connected;
  }

  void close() {
    client_.session.second_socket = -1;
    sock_close(data_);
  }

  /// Returns whether the final reply tells of success.
  bool finish() {
    close();
    return is_success(ftp_read_reply(client_));
  }

  void report(const std::string& command, const std::string& name, int64_t bytes) const {
    if (bytes == -1) {
      out_printf("%s %s: Error/abort during data transfer\n", command.c_str(), name.c_str());
    } else if (client_.verbosity >= ftp_verbosity::totals) {
      const uint32_t ms = msclock() - start_;
      const long long total = bytes;
      const long long rate = ms == 0                          ? 0
                             : total >= 4294967 && ms >= 1000 ? total / (ms / 1000)
                                                              : total * 1000 / ms;
      out_printf("%s %s: %lld bytes in %u sec (%lld/sec)\n", command.c_str(), name.c_str(), total, ms / 1000,
                 rate);
    }
  }

 private:
  enum class Step { type, port };

  void send(const std::string& line) { sock_put_string(client_.session.network, line + "\n"); }

  std::string type_command() const {
    if (type_ == FtpType::logical) return strprintf("TYPE L %d", client_.wanted.byte_size);
    return binary() ? "TYPE I" : "TYPE A";
  }

  bool prepare(Step step, const std::string& line) {
    send(line);
    pending_.push_back(step);
    return client_.batch || read_pending_replies();
  }

  bool read_pending_replies() {
    bool all_accepted = true;
    for (const Step step : std::exchange(pending_, {})) {
      const bool accepted = is_success(ftp_read_reply(client_));
      if (accepted && step == Step::type) client_.type_sent = type_;
      all_accepted &= accepted;
    }
    return all_accepted;
  }

  /// False only when an earlier step turns out to have failed.
  bool offer_compression() {
    const LzwTerms offered = offer_lzw(client_.session.network);
    const bool prepared = read_pending_replies();
    client_.lzw = is_success(ftp_read_reply(client_));
    if (!client_.lzw) return prepared;

    std::string_view answer = client_.last_reply;
    next_word(answer);
    start_lzw(data_, agreed_lzw_terms(offered, answer));
    return prepared;
  }

  ftp_client_session& client_;
  FtpType type_;
  Socket data_;
  Override<FtpDirection> direction_;
  Override<int> shown_socket_;
  std::vector<Step> pending_;  ///< sent, and not answered yet
  uint32_t start_ = 0;
};

std::string with_argument(const std::string& command, const std::string& argument) {
  return argument.empty() ? command : command + " " + argument;
}

/// The second half of receiving, once the server has accepted the command. Null is the screen.
bool take_data(ftp_client_session& client, Transfer& transfer, const std::string& command,
               const std::string& local, pc::File* file) {
  int64_t bytes = -1;
  if (transfer.connect()) {
    if (command == "RSME" && file) send_resume_point(client.session.network, *file);
    bytes = receive_file_from_socket(file, transfer.data(), transfer.binary(),
                                     file ? transfer.progress() : Progress::none);
  }
  if (file && !local.empty() && !file->close()) bytes = -1;
  if (bytes == -1) sock_shutdown(transfer.data(), Shutdown::abort);
  transfer.close();
  transfer.report(command, local, bytes);
  return transfer.finish() && bytes != -1;
}

/// Moves the file to where the server's copy ends. False when the two differ up to there.
bool seek_resume_point(ftp_client_session& client, pc::File& file, const ResumePoint& point) {
  const uint32_t theirs = point.checksum.value_or(0);
  const uint32_t ours = file_checksum(file, point.offset);
  if (client.verbosity >= ftp_verbosity::hashes) {
    out_printf("Remote checksum: %u Local checksum: %u Offset: %lld\n", theirs, ours,
               static_cast<long long>(point.offset));
  }
  return theirs == ours && file.tell() == point.offset;
}

}  // namespace

bool ftp_receive_file(ftp_client_session& client, const std::string& command, const std::string& remote,
                      const std::string& local) {
  const bool listing = command == "LIST" || command == "NLST";
  Transfer transfer(client, FtpDirection::receiving, listing ? FtpType::ascii : client.wanted.type);
  if (local.empty()) {
    return transfer.request(with_argument(command, remote)) &&
           take_data(client, transfer, command, local, nullptr);
  }

  // Opened for appending, so that what it holds is safe until the server has agreed to replace it.
  const std::string path = path_resolve(client.local.current, local);
  const bool existed = pc::file_info(path).has_value();
  pc::File file = fopen_guarded(path, transfer.binary() ? "ab+" : "at+");
  if (!file) {
    out_printf("Can't write %s: %s\n", local.c_str(), std::strerror(errno));
    return false;
  }
  if (!transfer.request(with_argument(command, remote))) {
    if (!existed) pc::remove_file(path);
    return false;
  }
  if (command != "RSME" && !file.truncate(0)) {
    out_printf("Can't write %s: %s\n", local.c_str(), std::strerror(errno));
    sock_shutdown(transfer.data(), Shutdown::abort);
    transfer.finish();
    return false;
  }
  return take_data(client, transfer, command, local, &file);
}

bool ftp_receive_names(ftp_client_session& client, const std::string& pattern, pc::File& into) {
  Transfer transfer(client, FtpDirection::receiving, FtpType::ascii);
  return transfer.request(with_argument("NLST", pattern)) && take_data(client, transfer, "NLST", "", &into);
}

bool ftp_send_file(ftp_client_session& client, const std::string& remote, const std::string& local,
                   bool resume) {
  Transfer transfer(client, FtpDirection::sending, client.wanted.type);
  pc::File file = fopen_guarded(path_resolve(client.local.current, local), transfer.binary() ? "rb" : "rt");
  if (!file) {
    out_printf("Can't read %s: %s\n", local.c_str(), std::strerror(errno));
    return false;
  }
  if (!transfer.binary() && file_is_binary(file))
    out_printf("Warning: type is ASCII and %s appears to be binary\n", local.c_str());
  if (!transfer.request((resume ? "RPUT " : "STOR ") + remote)) return false;

  const bool connected = transfer.connect();
  if (connected && resume) {
    const auto point = read_resume_point(client.session.network);
    if (!point) return false;
    if (!seek_resume_point(client, file, *point)) {
      out_printf("Can't send %s: files are different\n", local.c_str());
      transfer.finish();
      return false;
    }
  }
  int64_t bytes =
      connected ? send_file_over_socket(file, transfer.data(), transfer.binary(), transfer.progress()) : -1;
  if (!transfer.finish()) bytes = -1;
  transfer.report("STOR", remote, bytes);
  return bytes != -1;
}

}  // namespace zorv
