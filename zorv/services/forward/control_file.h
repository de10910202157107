#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The forwarding control file (`paths.Forwardfile`) has a block for each partner:
///
///     BRAVO 0006 1820 P       its name, the hours in which it may be called, and whether to poll it
///     tcp bravo.example 23    how to reach it
///     .alpha                  a script that logs in
///     news                    the areas that it gets,
///     bravo n0bbb             each perhaps with a recipient for all its messages
///     -
namespace zorv {

struct ForwardedArea {
  std::string name;
  std::string recipient;  ///< empty for each message's own
};

struct Partner {
  std::string name;
  bool open = true;  ///< at the hour when the file was read
  bool polled = false;
  std::string connect_line;
  std::vector<std::string> script;  ///< without line ends
  bool script_ends = false;         ///< before the file does
  std::vector<ForwardedArea> areas;
};

/// Every block, in order. May wait.
std::vector<Partner> read_forward_file();

/// The first block for that name whose hours are open. May wait.
std::optional<Partner> forward_file_scan(std::string_view name);

}  // namespace zorv
