#pragma once

#include <span>
#include <string>
#include <string_view>

/// Patterns as the mailbox's address rewriting writes them. Case matters.
///
///     *       any run of characters, the shortest that lets the rest match; at the end, all the rest
///     ?       any one character
///     [a-z]   one of the set, or with a leading "^" one that is not in it
///     \x      x itself
///
/// Text that the pattern leaves over matches only when it begins with a "/". An unclosed set or a final
/// backslash matches nothing.
namespace mirt {

/// Whether the pattern matches. On a match, what each "*" took goes into the next slot of `captures`,
/// as far as there are slots; on none, the slots are left as they were.
bool wildcard_match(std::string_view text, std::string_view pattern, std::span<std::string> captures = {});

/// The first offset in the text from which the pattern matches, or -1. An empty text is tried once.
int wildcard_search(std::string_view text, std::string_view pattern, std::span<std::string> captures = {});

}  // namespace mirt
