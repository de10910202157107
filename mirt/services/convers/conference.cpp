// The records of the conference and what one connection sends to the others.
//
// A broadcast first settles who gets what, then writes. Each write may wait for a receiver's window, and
// meanwhile other connections run lines of their own, so the set is kept by the broadcast itself, and a
// receiver that has gone, or closed, by the time its turn comes is passed over.

#include <algorithm>

#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/convers/convers.h"
#include "mirt/services/mailbox/mailbox.h"
#include "platform/clock.h"

namespace mirt {

std::vector<Owned<convers_connection>> convers_connections;
std::vector<Owned<convers_link>> convers_links;
std::optional<std::string> convers_host_name;

namespace {

/// Unidentified connections are purged once they are this old.
constexpr std::time_t login_limit_seconds = 300;

/// Ends the read of a connection that another one has closed, so that its process lets it go.
constexpr int wake_closed = wake::reset;

constexpr int text_indent = 10;
constexpr int last_column = 79;

const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// The host-link lines begin with a slash and these two bytes.
constexpr std::string_view host_line = "/\xff\x80";

bool is_local_user(const convers_connection& c) { return c.type == convers_type::user && c.socket != 0; }
bool is_remote_user(const convers_connection& c) { return c.type == convers_type::user && c.socket == 0; }

/// Who gets what from one broadcast, each receiver once.
class Deliveries {
 public:
  explicit Deliveries(const convers_connection* origin) : origin_(origin) {}

  /// False for the origin, a closed record and one that has its copy already.
  bool add(convers_connection* to, std::string text) {
    if (!to || to == origin_ || to->type == convers_type::closed) return false;
    if (std::any_of(set_.begin(), set_.end(), [to](const Delivery& d) { return d.to.get() == to; }))
      return false;
    set_.push_back({to, std::move(text)});
    return true;
  }

  /// Writes them all. May wait.
  void send() {
    for (Delivery& d : set_) {
      convers_connection* to = d.to;
      if (to && to->type != convers_type::closed) convers_send(to, d.text);
    }
  }

 private:
  struct Delivery {
    Weak<convers_connection> to;
    std::string text;
  };
  const convers_connection* origin_;
  std::vector<Delivery> set_;
};

std::string invitation_text(const std::string& inviter, int channel) {
  return strprintf("\n\a\a*** Message from %s at%s ...\nPlease join convers channel %d.\n\a\a\n",
                   inviter.c_str(), convers_time_text(pc::now()).c_str(), channel);
}

/// A mailbox user at the command prompt of that name, whose socket is open.
int mailbox_user_socket(const std::string& name) {
  for (const auto& record : mbox_sessions)
    if (record && record->state == mbox_state::cmd && record->name == name && record->socket > 0)
      return record->socket;
  return -1;
}

void stop_reading(convers_connection& c) {
  process_record* process = c.process;
  if (process && process != current_process && !process->ending) proc_alert(process, wake_closed);
}

}  // namespace

std::string convers_own_host_name() { return convers_host_name.value_or(host_name.value_or("")); }

convers_connection* convers_new_connection() {
  Owned<convers_connection> record = heap_new<convers_connection>();
  if (!record) return nullptr;
  record->time = pc::now();
  convers_connection* made = record.get();
  convers_connections.insert(convers_connections.begin(), std::move(record));
  return made;
}

void convers_send(convers_connection* to, std::string_view text) {
  if (!to || to->socket == 0) return;
  const Weak<convers_connection> alive = to;
  const int s = to->socket;
  to->bytes_sent = static_cast<uint16_t>(to->bytes_sent + text.size());
  // While the record lives its owner holds the socket, so the number still names it.
  if (to->compressed) {
    // The coder takes one write whole before the next, so texts from several speakers stay apart.
    sock_put_string(s, text);
    if (alive) sock_flush(s);
    return;
  }
  // One chain is queued whole, so a wait for room cannot let another speaker's text into the middle.
  Packet chain = buf_from_data(bytes_of(text));
  if (alive) sock_send_buffer(s, std::move(chain));
}

std::string convers_format_text(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  int column = static_cast<int>(prefix.size());
  size_t at = 0;
  for (;;) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) break;
    size_t end = at;
    while (end < text.size() && text[end] != ' ') ++end;
    const std::string_view word = text.substr(at, end - at);
    at = end;
    int pad = std::max(1, text_indent - column);
    if (column > text_indent && column + pad + static_cast<int>(word.size()) > last_column) {
      out += '\n';
      column = 0;
      pad = text_indent;
    }
    out.append(static_cast<size_t>(pad), ' ');
    out += word;
    column += pad + static_cast<int>(word.size());
  }
  out += '\n';
  return out;
}

std::string convers_time_text(std::time_t time) {
  const std::tm t = pc::local_time(time);
  if (pc::now() - time < 86400) return strprintf(" %2d:%02d", t.tm_hour, t.tm_min);
  return strprintf("%-3.3s %2d", month_names[std::clamp(t.tm_mon, 0, 11)], t.tm_mday);
}

void convers_announce(const convers_connection* origin, const std::string& name, const std::string& host,
                      int old_channel, int new_channel) {
  Deliveries out(origin);
  for (const auto& record : convers_connections) {
    convers_connection& c = *record;
    if (is_local_user(c)) {
      if (c.channel == old_channel) {
        out.add(&c, new_channel == -1
                        ? strprintf("*** %s signed off.\n", name.c_str())
                        : strprintf("*** %s switched to channel %d.\n", name.c_str(), new_channel));
      } else if (c.channel == new_channel) {
        out.add(&c, release::mirt4 ? strprintf("*** %s signed on.\n", name.c_str())
                                   : strprintf("*** %s signed on.\a\n", name.c_str()));
      }
    } else if (c.type == convers_type::host) {
      out.add(&c, strprintf("%sUSER %s %s 0 %d %d\n", host_line.data(), name.c_str(), host.c_str(),
                            old_channel, new_channel));
    }
  }
  out.send();
}

void convers_send_channel(const convers_connection* origin, const std::string& sender, int channel,
                          std::string_view text) {
  Deliveries out(origin);
  const std::string prefix = "<" + sender + ">:";
  for (const auto& record : convers_connections) {
    convers_connection& c = *record;
    if (c.type != convers_type::user || c.channel != channel) continue;
    if (is_local_user(c)) {
      out.add(&c, convers_format_text(prefix, text));
    } else if (c.via && c.via->type == convers_type::host) {
      out.add(c.via, strprintf("%sCMSG %s %d %.*s\n", host_line.data(), sender.c_str(), channel,
                               static_cast<int>(text.size()), text.data()));
    }
  }
  out.send();
}

void convers_send_private(const convers_connection* origin, const std::string& sender,
                          const std::string& user, std::string_view text) {
  Deliveries out(origin);
  for (const auto& record : convers_connections) {
    convers_connection& c = *record;
    if (c.type != convers_type::user || c.name != user) continue;
    if (is_remote_user(c)) {
      if (c.via && c.via->type == convers_type::host)
        out.add(c.via, strprintf("%sUMSG %s %s %.*s\n", host_line.data(), sender.c_str(), user.c_str(),
                                 static_cast<int>(text.size()), text.data()));
    } else if (sender == "conversd") {
      out.add(&c, std::string(text) + "\n");
    } else {
      out.add(&c, convers_format_text("<*" + sender + "*>:", text));
    }
  }
  out.send();
}

namespace {

/// The invitation to a mailbox user of that name at the command prompt, if there is one.
bool invite_mailbox_user(const std::string& inviter, const std::string& user, int channel) {
  const int s = mailbox_user_socket(user);
  if (s == -1) return false;
  sock_put_string(s, invitation_text(inviter, channel));
  if (mailbox_user_socket(user) == s) sock_flush(s);
  convers_send_private(
      nullptr, "conversd", inviter,
      strprintf("*** Invitation sent to %s @ LocBBS@%s", user.c_str(), host_name.value_or("").c_str()));
  return true;
}

/// Nobody here has the name: the invitation goes over every host link, and the inviter is told nothing.
void invite_through_hosts(const convers_connection* origin, const std::string& inviter,
                          const std::string& user, int channel) {
  Deliveries out(origin);
  for (const auto& record : convers_connections)
    if (record->type == convers_type::host)
      out.add(record.get(),
              strprintf("%sINVI %s %s %d\n", host_line.data(), inviter.c_str(), user.c_str(), channel));
  out.send();
}

}  // namespace

void convers_invite(const convers_connection* origin, const std::string& inviter, const std::string& user,
                    int channel) {
  // What the server says to the inviter goes to them even when their own line asked for it.
  if (invite_mailbox_user(inviter, user, channel)) return;
  const auto found = std::find_if(convers_connections.begin(), convers_connections.end(), [&](const auto& c) {
    return c->type == convers_type::user && c->name == user;
  });
  if (found == convers_connections.end()) return invite_through_hosts(origin, inviter, user, channel);
  convers_connection& invited = **found;
  if (invited.channel == channel) {
    convers_send_private(nullptr, "conversd", inviter,
                         strprintf("*** User %s is already on this channel.", user.c_str()));
  } else if (is_remote_user(invited)) {
    Deliveries out(origin);
    if (invited.via && invited.via->type == convers_type::host)
      out.add(invited.via,
              strprintf("%sINVI %s %s %d\n", host_line.data(), inviter.c_str(), user.c_str(), channel));
    out.send();
  } else {
    Deliveries out(nullptr);
    out.add(&invited, invitation_text(inviter, channel));
    out.send();
    convers_send_private(
        nullptr, "conversd", inviter,
        strprintf("*** Invitation sent to %s @ %s", user.c_str(), convers_own_host_name().c_str()));
  }
}

void convers_user_quit_command(convers_connection& connection, const convers_connection* origin) {
  const convers_type was = connection.type;
  connection.type = convers_type::closed;
  stop_reading(connection);
  if (was == convers_type::user) {
    const std::string name = connection.name;
    const std::string host = connection.host;
    convers_announce(origin, name, host, connection.channel, -1);
  } else if (was == convers_type::host) {
    for (const auto& link : convers_links) {
      if (link->connection.get() != &connection) continue;
      convers_link_reset(*link);
      link->connection = nullptr;
    }
    // The users behind the link are gone with it; each one's sign-off is heard.
    std::vector<Weak<convers_connection>> behind;
    for (const auto& record : convers_connections)
      if (record->type == convers_type::user && record->via.get() == &connection)
        behind.emplace_back(record.get());
    for (const Weak<convers_connection>& user : behind) {
      if (!user || user->type != convers_type::user) continue;
      user->type = convers_type::closed;
      const std::string name = user->name;
      const std::string host = user->host;
      convers_announce(origin, name, host, user->channel, -1);
    }
  }
}

void convers_purge_connections() {
  const std::time_t now = pc::now();
  std::erase_if(convers_connections, [now](const Owned<convers_connection>& c) {
    const bool stale = c->type == convers_type::closed ||
                       (c->type == convers_type::unidentified && now - c->time > login_limit_seconds);
    if (!stale) return false;
    const process_record* process = c->process;
    if (process && process != current_process && !process->ending) {
      stop_reading(*c);
      return false;
    }
    return true;
  });
}

void convers_link_reset(convers_link& link) {
  const std::time_t now = pc::now();
  link.state_time = now;
  link.attempts = 0;
  link.delay = 60;
  link.next_attempt = now + 60;
}

}  // namespace mirt
