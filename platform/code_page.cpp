#include "platform/code_page.h"

#include <string_view>

namespace pc {
namespace {

constexpr std::u16string_view control_pictures = u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr char16_t delete_picture = u'⌂';
constexpr std::u16string_view upper_half =
    u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    u"áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    u"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
static_assert(control_pictures.size() == 0x20 && upper_half.size() == 0x80);

char16_t picture(uint8_t byte) {
  if (byte < 0x20) return control_pictures[byte];
  if (byte == 0x7f) return delete_picture;
  return byte < 0x80 ? byte : upper_half[byte - 0x80];
}

}  // namespace

void append_picture(std::string& out, uint8_t byte) {
  const char16_t code = picture(byte);
  if (code < 0x80) {
    out += static_cast<char>(code);
    return;
  }
  if (code < 0x800) {
    out += static_cast<char>(0xc0 | code >> 6);
  } else {
    out += static_cast<char>(0xe0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
  }
  out += static_cast<char>(0x80 | (code & 0x3f));
}

uint8_t from_unicode(char32_t character) {
  if (character > 0xffff) return '?';
  const size_t index = upper_half.find(static_cast<char16_t>(character));
  return index == upper_half.npos ? '?' : 0x80 + index;
}

}  // namespace pc
