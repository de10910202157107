#pragma once

#include <cstdarg>
#include <string>

namespace mirt {

/// printf into a string, whatever its length.
[[gnu::format(printf, 1, 2)]] std::string strprintf(const char* format, ...);
[[gnu::format(printf, 1, 0)]] std::string vstrprintf(const char* format, va_list arguments);

}  // namespace mirt
