#pragma once

#include <cstdint>
#include <string>

namespace zorv {

struct HopSettings {
  uint16_t maxttl = 30;  ///< the first time to live that is not tried
  uint16_t maxwait = 5;  ///< seconds, for each query
  uint16_t queries = 3;  ///< for each hop
  bool trace = false;    ///< the answers go into the log too
};
inline HopSettings hop_settings;

/// Shows the path to a host, hop by hop, in a session of its own. Returns a command's result. May wait.
int hop_check(const std::string& host, bool show_names);

}  // namespace zorv
