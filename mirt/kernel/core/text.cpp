#include "mirt/kernel/core/text.h"

#include <cstdio>

namespace mirt {

std::string strprintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = vstrprintf(format, arguments);
  va_end(arguments);
  return text;
}

std::string vstrprintf(const char* format, va_list arguments) {
  char small[256];
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  if (length < 0) {
    va_end(again);
    return {};
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    return {small, static_cast<size_t>(length)};
  }
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace mirt
