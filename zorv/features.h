#pragma once

/// What zorv has and zorvlite lacks. Test these with `if constexpr`, or with `?:` in a table, so that
/// zorvlite holds no reference to the code that is left out of it.
///
/// Include this from .cpp files only: the build compiles exactly those once for each program.
namespace zorv::features {

#ifdef ZORV_LITE
constexpr bool full = false;
#else
constexpr bool full = true;
#endif

constexpr bool ppp = full;
constexpr bool header_compression = full;
constexpr bool hop_check = full;
constexpr bool convers = full;
constexpr bool pop3_server = full;
constexpr bool remote_server = full;
constexpr bool expiry = full;

}  // namespace zorv::features
