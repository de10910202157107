#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/drive.h"

/// What the news server's commands and the sending of an article share: the replies, and article text.
namespace mirt {

/// The longest line that the server reads or sends.
constexpr size_t nntp_line_size = 512;

inline constexpr const char* syntax_error = "501 Syntax error\n";
inline constexpr const char* no_such_article = "430 No such article\n";
inline constexpr const char* retrieved = " Article retrieved - ";

bool starts_nocase(std::string_view text, std::string_view start);

/// Sends the file from its current position as dotted text, then the end mark. False when sending failed.
bool send_dotted(int socket, pc::File& file, bool head_only, bool body_only);

/// The value of the article's Message-Id header with the blank before it, or "" when it has none.
std::string article_message_id(pc::File& article);

}  // namespace mirt
