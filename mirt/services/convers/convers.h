#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/weak.h"

/// The conference: users on TCP ports 3600 and 3601 (compressed) talk on numbered channels, and host
/// links to the conference servers of other nodes carry their users and messages in a line protocol of
/// its own. Every connection is a process; all of them share the two lists below.
namespace mirt {

enum class convers_type : uint16_t { unidentified = 0, user = 1, host = 2, closed = 3 };

/// One TCP connection, or one user known through a host link.
struct convers_connection {
  convers_type type = convers_type::unidentified;
  std::string name;              ///< the user's, or the linked host's; at most 79 characters
  std::string host;              ///< the host that the user is on
  Weak<convers_connection> via;  ///< the host link that reaches a remote user; null for a local one
  int channel = 0;
  std::time_t time = 0;  ///< of connecting or signing on
  int socket = 0;        ///< 0 for a record with no connection of its own
  bool compressed = false;
  /// The process that reads the socket and owns the record; the purge leaves such a record to it.
  Weak<process_record> process;
  uint16_t bytes_received = 0;
  uint16_t bytes_sent = 0;
  Anchor anchor;
};

/// One permanent host link of the configuration file.
struct convers_link {
  std::string host;
  std::string type;   ///< "t..." dials port 3600, "x..." port 3601 with compression; others are never dialled
  std::string login;  ///< a line sent first when the link comes up; may be empty
  Weak<convers_connection> connection;
  std::time_t state_time = 0;
  int attempts = 0;
  int32_t delay = 0;  ///< seconds
  std::time_t next_attempt = 0;
  int socket = 0;  ///< of the attempt whose "permlink" runs; 0 once its connection has ended
  Anchor anchor;
};

/// Newest first.
extern std::vector<Owned<convers_connection>> convers_connections;
extern std::vector<Owned<convers_link>> convers_links;

/// From the configuration file; the node's host name while it has none.
extern std::optional<std::string> convers_host_name;
std::string convers_own_host_name();

/// A new record of type unidentified at the head of the list; null when the heap has no room.
convers_connection* convers_new_connection();

/// Leaves: the record becomes closed and whatever that ends is announced, to all but `origin`, the
/// connection whose line caused it. A connection that another one closes stops reading. May wait.
void convers_user_quit_command(convers_connection& connection, const convers_connection* origin);

/// Frees closed records and unidentified ones older than 300 seconds. One whose process still runs is
/// only told to stop reading, and gives its record up itself.
void convers_purge_connections();

/// The broadcasts. `origin` is the connection whose line caused them, which hears nothing of them.
/// All may wait.
void convers_announce(const convers_connection* origin, const std::string& name, const std::string& host,
                      int old_channel, int new_channel);
void convers_send_channel(const convers_connection* origin, const std::string& sender, int channel,
                          std::string_view text);
void convers_send_private(const convers_connection* origin, const std::string& sender,
                          const std::string& user, std::string_view text);
void convers_invite(const convers_connection* origin, const std::string& inviter, const std::string& user,
                    int channel);

/// Sends the text on the record's own connection, whole, and counts it. May wait.
void convers_send(convers_connection* to, std::string_view text);

/// The prefix, then the words, wrapped before column 79 and indented to column 10; ends in a newline.
std::string convers_format_text(std::string_view prefix, std::string_view text);

/// " hh:mm" within the last day, "Mon dd" before.
std::string convers_time_text(std::time_t time);

/// Runs one line from the connection, its line end already cut. May wait.
void convers_execute_line(convers_connection& connection, std::string_view line);

/// `start convers [port]`, `start xconvers [port]` and their stops.
int convers_start(Args argv);
int xconvers_start(Args argv);
int convers_stop(Args argv);
int xconvers_stop(Args argv);

/// The body of "conversd", "xconversd" and "permlink", which owns the socket. `link` is the permanent
/// link that a "permlink" dialled. May wait.
void convers_server(Socket socket, bool compressed, Weak<convers_link> link = {});

/// The body of "cperm": reads the configuration file, then dials the permanent links that are down.
void cperm_process();

/// Sets a link's timing back to its first attempt, 60 seconds from now.
void convers_link_reset(convers_link& link);

}  // namespace mirt
