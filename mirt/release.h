#pragma once

/// Which release this build is: mirt, or the earlier mirt4. Every difference between the two is a test of
/// these constants, with `if constexpr` or with `?:` in a table, so that each program holds only its own
/// code; what only mirt4 has lives in mirt4/.
///
/// Include this from .cpp files only: the build compiles exactly those once for each program.
namespace mirt::release {

#ifdef MIRT4
constexpr bool mirt4 = true;
#else
constexpr bool mirt4 = false;
#endif

/// The name that the program gives itself: in `status`, the open-file table and the mailbox's identifier.
constexpr const char* program_name = mirt4 ? "mirt4" : "mirt";

/// The version that the servers give in their greetings.
constexpr const char* version_text = mirt4 ? "1.0" : "1.1";

}  // namespace mirt::release
