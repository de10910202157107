#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The words of the forwarding file that the scan and the proposals read as its reader does.
namespace mirt {

/// The first word of the text, after its blanks.
std::string first_word(std::string_view text);

/// The name at the start of the text: letters, digits and '_'.
std::string leading_name(std::string_view text);

/// A line of the forwarding file's block: its area and its target, if any.
struct AreaLine {
  std::string area;
  std::string target;
};

/// None for an empty line or a script line.
std::optional<AreaLine> area_line(std::string_view line);

}  // namespace mirt
