#pragma once

#include <ctime>
#include <string>

/// The node as a whole: what it is called, and where it is in its life.
namespace zorv {

constexpr const char* version_text = "1.0";

/// The lines that follow the version wherever the program introduces itself.
constexpr const char* banner_text = "A packet-radio node: AX.25, TCP/IP, mailbox and mail.\n";

struct Station {
  std::string hostname = "unknown";
  std::string convers_hostname;  ///< the start of the first host name that was set
  std::string motd;              ///< the message of the day; empty for none
  bool attended = true;          ///< someone is there to answer a chat
  bool third_party = false;      ///< the `third-party` mail flag
  bool prompt = false;           ///< the console's prompt begins with the host name

  std::time_t start_time = 0;
  bool started = false;  ///< the start-up script has run
  bool shutting_down = false;
};

inline Station station;

/// Runs the on-exit script, takes the node down in order, and exits with the code or reboots. That
/// happens once: a later caller waits for the end, except the on-exit script itself, to which this returns.
/// It sleeps, so it is not for the network and timer processes.
void shutdown_system(bool reboot, int exit_code);

}  // namespace zorv
