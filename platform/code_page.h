#pragma once

#include <cstdint>
#include <string>

/// Inside the platform only: code page 437, the PC's character set.
namespace pc {

/// Appends, as UTF-8, what the PC shows for the byte. That is never a control character.
void append_picture(std::string& out, uint8_t byte);

/// The byte for a character beyond ASCII, or '?' when the code page lacks it.
uint8_t from_unicode(char32_t character);

}  // namespace pc
