#pragma once

#include <optional>
#include <string_view>

/// The header lines of a message (RFC 822). A view that is returned points into the argument.
namespace zorv {

enum class HeaderType {
  none = -1,  ///< not a header line
  approved,
  from,
  to,
  date,
  message_id,
  subject,
  received,
  sender,
  reply_to,
  status,
  bbs_type,
  forwarded_to,
  cc,
  return_receipt_to,
  apparently_to,
  errors_to,
  organization,
  newsgroups,
  path,
  bbs_hold,
  other,
};

inline constexpr const char* header_names[] = {"Approved: ",
                                               "From: ",
                                               "To: ",
                                               "Date: ",
                                               "Message-Id: ",
                                               "Subject: ",
                                               "Received: ",
                                               "Sender: ",
                                               "Reply-To: ",
                                               "Status: ",
                                               "X-BBS-Msg-Type: ",
                                               "X-Forwarded-To: ",
                                               "Cc: ",
                                               "Return-Receipt-To: ",
                                               "Apparently-To: ",
                                               "Errors-To: ",
                                               "Organization: ",
                                               "Newsgroups: ",
                                               "Path: ",
                                               "X-BBS-Hold: "};

/// With its colon and a blank. Not for `none` and `other`.
constexpr const char* header_name(HeaderType type) { return header_names[static_cast<int>(type)]; }

/// A continuation line has the type of the line before it.
HeaderType header_type(std::string_view line, HeaderType previous);

/// What follows the colon, or all of a continuation line, without leading blanks and the line end.
std::string_view header_value(std::string_view line);

/// The text between "<" and ">", without leading blanks. It may be empty.
std::optional<std::string_view> bracketed_address(std::string_view text);

/// The bracketed address, else the first word outside comments: after the colon of a header line, or with
/// `value_only` from the start. Empty when there is none.
std::string_view extract_address(std::string_view text, bool value_only = false);

}  // namespace zorv
