#pragma once

#include <string>
#include <vector>

namespace mirt {

/// The options, read before anything is started; returns the start-up script.
std::string parse_options(const std::vector<std::string>& arguments);

}  // namespace mirt
