#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorv/kernel/core/bytes.h"
#include "zorv/net/dns/record.h"

/// Queries and responses on the wire (RFC 1035, section 4).
namespace zorv {

constexpr uint16_t dns_port = 53;
constexpr uint8_t rcode_no_such_name = 3;

struct dns_message {
  uint16_t id = 0;
  bool qr = false;
  uint8_t opcode = 0;
  bool aa = false;
  bool tc = false;
  bool rd = false;
  bool ra = false;
  uint8_t rcode = 0;

  /// As the header has them. The lists are shorter when a record could not be decoded.
  uint16_t qdcount = 0;
  uint16_t ancount = 0;
  uint16_t nscount = 0;
  uint16_t arcount = 0;

  RecordList questions;
  RecordList answers;
  RecordList authority;
  RecordList additional;
};

/// Whether the name can be put into a query: no label is empty or too long, nor is the whole.
bool is_valid_dns_name(std::string_view name);

/// A query with recursion desired. The question's name must be valid.
std::vector<uint8_t> build_dns_query(uint16_t id, const resource_record& question);

/// The header and the records before the first bad one; nothing when even the header is cut short.
std::optional<dns_message> decode_dns_message(Bytes bytes);

/// The message as `domain trace` shows it.
std::string dns_show_message(const dns_message& message, uint32_t rtt);

}  // namespace zorv
