#include <algorithm>
#include <array>
#include <ranges>
#include <utility>
#include <vector>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/lzw.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/ip/ip.h"
#include "mirt/services/smtp/smtp.h"
#include "platform/clock.h"

namespace mirt {

timer_record smtp_queue_timer;

namespace {

constexpr size_t client_slots = 10;
constexpr size_t longest_reply = 256;
constexpr size_t longest_message_line = 256;
constexpr int client_stack = 2048;

/// What became of a recipient on this connection.
enum class Answer { none, accepted, later, refused, delivered };

struct job_recipient {
  std::string address;
  Answer answer = Answer::none;
};

struct smtp_job {
  std::string number;
  std::string host;
  std::string sender;
  /// In the order of the job file. They are spoken, answered and traced from its last line to its
  /// first, as a list that took each line in front of the one before would give them.
  std::vector<job_recipient> recipients;
  MailLock lock;
};

struct smtp_client {
  int socket = -1;
  uint32_t address = 0;
  std::string host;
  std::string last_line;  ///< the last message line sent, for the transcript
  std::vector<smtp_job> jobs;
  std::vector<std::string> transcript;
  bool running = false;
};

std::array<Owned<smtp_client>, client_slots> clients;
unsigned client_count = 0;

smtp_client* client_for(uint32_t address) {
  for (const Owned<smtp_client>& client : clients)
    if (client && client->address == address) return client.get();
  return nullptr;
}

/// The code of the reply's last line, -1 when the connection ended. `record` false keeps it out of the
/// transcript.
int smtp_reply_read(smtp_client& client, bool record = true) {
  sock_flush(client.socket);
  for (;;) {
    const auto line = sock_read_line_cut(client.socket, longest_reply);
    if (!line) return -1;
    const std::string text(strip_newline(*line));
    if (smtp_settings.trace) out_printf("smtp recv: %s\n", text.c_str());
    const int code = string_to_long(text);
    if (code >= 500 && record) {
      if (client.transcript.empty()) client.transcript.push_back("While talking to " + client.host + ":");
      if (!client.last_line.empty())
        client.transcript.push_back(">>> " + std::exchange(client.last_line, {}));
      client.transcript.push_back("<<< " + text);
    }
    if ((text.size() < 4 || text[3] != '-') && code >= 200) return code;
  }
}

/// Sends the message file, a '.' before every line that begins with one.
bool send_text(smtp_client& client, pc::File& text) {
  bool line_start = true;
  bool ended = true;
  while (const auto piece = text.read_line(longest_message_line - 1)) {
    if (line_start && piece->starts_with('.')) sock_put_char(client.socket, '.');
    sock_put_string(client.socket, *piece);
    line_start = piece->ends_with('\n');
    ended = line_start;
    client.last_line = std::string(strip_newline(*piece));
  }
  sock_printf(client.socket, "%s.\n", ended ? "" : "\n");
  return !text.failed();
}

/// Puts the job's outcome on the disk: notices for the refused, the job file for those still to be
/// served, or no job at all.
void settle_job(smtp_client& client, smtp_job& job) {
  if (!client.transcript.empty()) {
    if (pc::File text = pc::open(queue_file_name(job.number, "txt"), "r")) {
      return_mail(text, job.sender, client.transcript, true);
      if (smtp_settings.trace) out_printf("smtp job %s returned to sender\n", job.number.c_str());
    }
    client.transcript.clear();
  }
  std::vector<const job_recipient*> waiting;
  for (const job_recipient& recipient : job.recipients)
    if (recipient.answer != Answer::refused && recipient.answer != Answer::delivered)
      waiting.push_back(&recipient);
  if (waiting.empty()) {
    pc::remove_file(queue_file_name(job.number, "wrk"));
    pc::remove_file(queue_file_name(job.number, "txt"));
    return;
  }
  if (waiting.size() == job.recipients.size()) return;
  QueueJob rest{job.host, job.sender, {}};
  for (const job_recipient* recipient : waiting) rest.recipients.push_back(recipient->address);
  rewrite_queue_job(job.number, rest);
}

/// Every recipient but those answered for later is refused along with the message.
void refuse_all(smtp_job& job) {
  for (job_recipient& recipient : job.recipients)
    if (recipient.answer != Answer::later) recipient.answer = Answer::refused;
}

/// A reply that must be below 400: a refusal refuses the job. False when the connection must end.
bool reply_ok(smtp_client& client, smtp_job& job) {
  const int code = smtp_reply_read(client);
  if (code >= 500) refuse_all(job);
  return code != -1 && code < 400;
}

/// The reply to one RCPT, noted as the recipient's answer. False when the connection ended.
bool recipient_reply(smtp_client& client, job_recipient& recipient, int& accepted) {
  const int code = smtp_reply_read(client);
  if (code == -1) return false;
  recipient.answer = code < 400 ? Answer::accepted : code < 500 ? Answer::later : Answer::refused;
  if (code < 400) ++accepted;
  return true;
}

/// In batch mode the replies come after DATA: HELO's for the connection's first job, MAIL's, and one
/// for each RCPT. False when the connection must end.
bool batched_replies(smtp_client& client, smtp_job& job, bool& helo_owed, int& accepted) {
  for (int replies = std::exchange(helo_owed, false) ? 2 : 1; replies > 0; --replies)
    if (!reply_ok(client, job)) return false;
  for (job_recipient& recipient : std::views::reverse(job.recipients))
    if (!recipient_reply(client, recipient, accepted)) return false;
  return true;
}

/// The message after DATA, and what its last reply makes of the accepted recipients. False when the
/// connection must end.
bool send_message(smtp_client& client, smtp_job& job, pc::File& text, int accepted) {
  // With nobody accepted, the refusal of DATA says nothing about the message.
  const int data_code = smtp_reply_read(client, accepted > 0);
  if (accepted == 0) {
    sock_put_string(client.socket, ".\n");
    return false;
  }
  if (data_code == -1 || data_code >= 400) {
    if (data_code >= 500) refuse_all(job);
    return false;
  }
  if (!send_text(client, text)) return false;
  const int code = smtp_reply_read(client);
  if (code == -1) return false;
  if ((code >= 200 && code < 300) || code >= 500) {
    for (job_recipient& recipient : job.recipients)
      if (recipient.answer == Answer::accepted)
        recipient.answer = code < 300 ? Answer::delivered : Answer::refused;
    if (code < 300) {
      log_event(client.socket, "SMTP sent job %s To: %s From: %s", job.number.c_str(),
                job.recipients.empty() ? "" : job.recipients.back().address.c_str(), job.sender.c_str());
    }
  }
  return true;
}

/// One job on the open connection. False when the connection must end. `helo_owed` says that the
/// HELO reply is still to be read, before this job's.
bool send_job(smtp_client& client, smtp_job& job, bool batch, bool& helo_owed) {
  pc::File text = pc::open(queue_file_name(job.number, "txt"), "r");
  if (!text) return true;
  sock_printf(client.socket, "MAIL FROM:<%s>\n", job.sender.c_str());
  if (!batch && !reply_ok(client, job)) return false;
  int accepted = 0;
  for (job_recipient& recipient : std::views::reverse(job.recipients)) {
    sock_printf(client.socket, "RCPT TO:<%s>\n", recipient.address.c_str());
    if (!batch && !recipient_reply(client, recipient, accepted)) return false;
  }
  sock_put_string(client.socket, "DATA\n");
  if (batch && !batched_replies(client, job, helo_owed, accepted)) return false;
  return send_message(client, job, text, accepted);
}

/// Frees the client's slot however its process ends.
struct ClientSlot {
  size_t index;
  ~ClientSlot() {
    NoWait quiet;
    if (clients[index] && clients[index]->socket != -1) sock_close(clients[index]->socket);
    clients[index] = nullptr;
    --client_count;
  }
};

/// Opens the connection to the client's host; a failed connect is logged, and the greeting then finds
/// no connection. False when there is no socket at all.
bool open_connection(smtp_client& client) {
  client.socket = sock_create(sock_family::internet, sock_kind::stream);
  if (client.socket == -1) return false;
  sock_set_mode(client.socket, sock_mode::ascii);
  sock_set_flush_char(client.socket, no_flush_char);
  if (smtp_settings.trace) out_put_string("SMTP client Trying...\n");
  socket_address to;
  to.port = 25;
  to.address = client.address;
  if (sock_connect(client.socket, &to, socket_address_length) == -1) {
    const char* reason = sock_close_reason_text(client.socket);
    if (smtp_settings.trace) out_printf("Connect failed: %s\n", reason ? reason : "");
    log_event(-1, "SMTP %s Connect failed: %s", format_address(client.address).c_str(), reason ? reason : "");
  } else if (smtp_settings.trace) {
    out_put_string("Connected\n");
  }
  return true;
}

/// Offers compression; a host that takes it gets the rest compressed and batched. False when the
/// connection must end.
bool offer_lzw(smtp_client& client, bool& batch) {
  sock_printf(client.socket, "XLZW %d %d\n", lzw_bits_setting, lzw_mode_setting);
  sock_flush(client.socket);
  std::string line;
  if (sock_read_line(client.socket, &line, longest_reply) == -1 || line.find(' ') == line.npos) return false;
  const int code = string_to_long(line);
  if (code == 252) {
    lzw_init(client.socket, lzw_bits_setting, lzw_mode_setting);
    batch = true;
  } else if (code == 250) {
    // The answer names the width first, as our own offer does.
    int bits = 9;
    int mode = 0;
    std::sscanf(line.c_str() + 3, "%d %d", &bits, &mode);
    lzw_init(client.socket, bits, mode);
    batch = true;
  }
  return true;
}

/// The greeting, compression and HELO. False when the connection must end.
bool greet(smtp_client& client, bool& batch) {
  const int greeting = smtp_reply_read(client);
  // A host that refuses us outright refuses the message: it goes back, and not again on every run.
  if (greeting >= 500 && !client.jobs.empty()) refuse_all(client.jobs.front());
  if (greeting == -1 || greeting >= 400) return false;
  if (smtp_settings.lzw && client.address != ip_address && !offer_lzw(client, batch)) return false;
  sock_printf(client.socket, "HELO %s\n", host_name.value_or("").c_str());
  if (batch) return true;
  const int code = smtp_reply_read(client);
  if (code >= 500 && !client.jobs.empty()) refuse_all(client.jobs.front());
  return code != -1 && code < 400;
}

/// Sends the jobs one after the other, settling each, until one ends the connection.
void send_jobs(smtp_client& client, bool batch) {
  bool helo_owed = batch;
  while (!client.jobs.empty()) {
    smtp_job& job = client.jobs.front();
    if (!send_job(client, job, batch, helo_owed)) return;
    settle_job(client, job);
    client.jobs.erase(client.jobs.begin());
    if (!client.jobs.empty() && smtp_settings.trace)
      out_printf("sending job %s\n", client.jobs.front().number.c_str());
  }
}

void smtp_send(size_t index) {
  const ClientSlot slot{index};
  smtp_client& client = *clients[index];
  client.running = true;
  if (!open_connection(client)) return;
  bool batch = smtp_settings.batch;
  if (greet(client, batch)) send_jobs(client, batch);
  sock_put_string(client.socket, "QUIT\n");
  sock_flush(client.socket);
  if (!client.jobs.empty()) settle_job(client, client.jobs.front());
  client.running = false;
}

/// The client for the address, a new one when there is none yet; null when it runs already or no
/// further client may start.
smtp_client* client_to_take(uint32_t address, const std::string& host, bool& scan_on) {
  smtp_client* client = client_for(address);
  if (client) return client->running ? nullptr : client;
  if (client_count >= smtp_settings.maxclient) {
    if (smtp_settings.trace) out_put_string("smtp daemon: too many processes\n");
    scan_on = false;
    return nullptr;
  }
  const auto slot = std::find(clients.begin(), clients.end(), nullptr);
  if (slot == clients.end() || !(*slot = heap_new<smtp_client>())) {
    scan_on = false;
    return nullptr;
  }
  ++client_count;
  client = slot->get();
  client->address = address;
  client->host = host;
  return client;
}

void trace_job(const smtp_job& job) {
  out_printf("queue job %s From: %s To:", job.number.c_str(), job.sender.c_str());
  for (const job_recipient& recipient : std::views::reverse(job.recipients))
    out_printf(" %s", recipient.address.c_str());
  out_put_string("\n");
}

/// Takes the job into a client, or leaves it. False when the scan must end.
bool take_job(const pc::FileInfo& entry, uint32_t target) {
  const std::string number = entry.name.substr(0, entry.name.find('.'));
  MailLock lock = lock_file(node_path(NodePath::mqueue), number);
  if (!lock) return true;
  const auto work = open_queue_job(number);
  if (!work) return true;
  // Mail that our own mail file was too busy for comes back here without a look-up.
  const uint32_t address =
      equal_nocase(work->host, host_name.value_or("")) ? ip_address : resolve_mail_host(work->host);
  if (address == 0) {
    out_printf("*** smtp: Unknown address %s\n", work->host.c_str());
    return true;
  }
  if (target != 0 && address != target) return true;
  bool scan_on = true;
  smtp_client* client = client_to_take(address, work->host, scan_on);
  if (!client) return scan_on;
  smtp_job job{.number = number, .host = work->host, .sender = work->sender, .lock = std::move(lock)};
  for (const std::string& recipient : work->recipients)
    if (!recipient.empty()) job.recipients.push_back({recipient});
  if (smtp_settings.trace) trace_job(job);
  client->jobs.push_back(std::move(job));
  return true;
}

}  // namespace

int smtp_daemon(uint32_t target) {
  timer_stop(smtp_queue_timer);
  if (smtp_settings.trace) out_printf("smtp daemon entered, target = %s\n", format_address(target).c_str());
  if (!heap_is_low()) {
    for (const pc::FileInfo& entry : pc::find_files(node_path(NodePath::mqueue_jobs))) {
      proc_yield();
      if (!take_job(entry, target)) break;
    }
    for (size_t index = 0; index < clients.size(); ++index) {
      smtp_client* client = clients[index].get();
      if (!client || client->running) continue;
      if (client->jobs.empty()) {
        clients[index] = nullptr;
        --client_count;
        continue;
      }
      client->running = true;
      if (smtp_settings.trace) out_printf("Trying Connection to %s\n", client->host.c_str());
      if (!proc_create("smtp_send", client_stack, [index] { smtp_send(index); })) {
        clients[index] = nullptr;
        --client_count;
      }
    }
  }
  if (timer_duration_ms(smtp_queue_timer) != 0) timer_start(smtp_queue_timer);
  return 0;
}

}  // namespace mirt
