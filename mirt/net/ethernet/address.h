#pragma once

#include <string>

#include "mirt/kernel/core/bytes.h"

namespace mirt {

constexpr size_t ether_address_length = 6;

/// "00:a0:24:12:34:56", in lower case.
std::string ether_format_addr(Bytes address);

}  // namespace mirt
