#include "mirt/kernel/core/text.h"

#include <array>
#include <cstdio>

namespace mirt {

std::string vstrprintf(const char* format, va_list arguments) {
  // Most lines fit here, and need one pass.
  std::array<char, 256> line;
  va_list second_pass;
  va_copy(second_pass, arguments);
  const int needed = std::vsnprintf(line.data(), line.size(), format, arguments);
  std::string text;
  if (needed >= 0 && static_cast<size_t>(needed) < line.size()) {
    text.assign(line.data(), static_cast<size_t>(needed));
  } else if (needed >= 0) {
    text.resize(static_cast<size_t>(needed));
    std::vsnprintf(text.data(), text.size() + 1, format, second_pass);
  }
  va_end(second_pass);
  return text;
}

std::string strprintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = vstrprintf(format, arguments);
  va_end(arguments);
  return text;
}

}  // namespace mirt
