#pragma once

#include <string>
#include <string_view>

#include "mirt/kernel/core/bytes.h"

namespace mirt {

constexpr size_t ether_address_length = 6;

/// "00:a0:24:12:34:56", in lower case.
std::string ether_format_addr(Bytes address);

/// Hexadecimal numbers between colons into the bytes in turn, up to six; the bytes after the last
/// number keep their value. Always 0.
int ether_parse_addr(MutableBytes address, std::string_view text);

}  // namespace mirt
