#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/services/store/message_reader.h"

namespace zorv {

/// Bits of `index_record::status`.
constexpr uint8_t status_read = 0x02;
constexpr uint8_t status_held = 0x08;

/// The calls in `forwarded_to` are cut to this.
constexpr size_t forwarded_call_length = 9;

/// The most that may follow a record's length field.
constexpr size_t longest_index_record = 8192;

/// What an area's index knows about one message. A text that is unknown is empty.
struct index_record {
  uint32_t number = 0;  ///< from the Received line; 0 for a message that has none
  char type = 'P';      ///< 'P' private, 'B' bulletin, or what X-BBS-Msg-Type says
  uint8_t status = 0;
  uint32_t offset = 0;  ///< of its "From " line. Not stored: the reader sums the sizes before it
  uint32_t size = 0;    ///< bytes on disk, up to the next "From " line
  std::string to;
  std::string from;
  std::string subject;
  std::string reply_to;
  std::string message_id;                 ///< without its angle brackets
  uint32_t received = 0;                  ///< seconds since 1970
  uint32_t date = 0;                      ///< of the Date header
  std::vector<std::string> cc;            ///< the last one named comes first
  std::vector<std::string> forwarded_to;  ///< likewise

  bool is_read() const { return status & status_read; }
  bool is_held() const { return status & status_held; }
};

/// The record's bytes, length field first. Texts and lists are cut so that it can be read back.
std::string encode_index_record(index_record record);

/// From the bytes after the length field; nothing unless the fields fill them exactly.
std::optional<index_record> decode_index_record(std::string_view bytes);

void parse_header_line(std::string_view line, index_record& record, HeaderType type);

/// Makes a message's record from its lines, the same way when it is appended and when it is found again.
struct RecordBuilder {
  explicit RecordBuilder(bool public_area) { record.type = public_area ? 'B' : 'P'; }
  void take(const MessageLine& line);

  index_record record;
  int header_lines = 0;
};

}  // namespace zorv
