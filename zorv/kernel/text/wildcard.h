#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorv {

/// Whether the pattern matches the text, up to its end or to a "/" in it.
///
///     *       any run of characters, the shortest that will do
///     +       likewise, but without a "."
///     ?       any one character
///     [a-z]   one of the set, or with a leading "^" or "!" one that is not in it; case matters
///     \x      x itself
///
/// Other characters match without regard to case. After a match, `captures` holds what each "*" and "+"
/// took, in order.
bool wildcard_match(std::string_view text, std::string_view pattern,
                    std::vector<std::string>* captures = nullptr);

}  // namespace zorv
