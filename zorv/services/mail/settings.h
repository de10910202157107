#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorv {

constexpr uint16_t smtp_port = 25;

/// The longest command, reply or address.
constexpr size_t longest_smtp_line = 255;

/// The `smtp` settings, but for `mode`, `quiet` and `trace`, which are `delivery_settings`. Among the
/// limits, 0 is none.
struct SmtpSettings {
  bool batch = true;      ///< the client sends a job's commands without waiting for their replies
  uint16_t dtimeout = 0;  ///< hours after which a job that keeps failing is returned
  uint32_t gateway = 0;   ///< takes the mail of hosts that have no address
  uint16_t maxclients = 10;
  uint16_t maxservers = 0;
  bool reclzw = true;
  bool sendlzw = true;
  uint32_t tdisc = 0;  ///< seconds that the server waits for a line
  uint32_t t4 = 0;     ///< seconds that the client waits for a connection or a reply
  bool usemx = false;
};

inline SmtpSettings smtp_settings;

/// The lowest `smtp trace` at which each kind of note appears.
enum class SmtpTrace { always = 0, dialogue = 2, jobs = 3, detail = 6, routes = 7 };

/// Prints on the console, if the trace level asks for it. May wait.
[[gnu::format(printf, 2, 3)]] void smtp_trace(SmtpTrace level, const char* format, ...);

/// The address as such a note shows it. That can take a query, which is spared when the note is off.
std::string traced_address(SmtpTrace level, uint32_t address);

}  // namespace zorv
