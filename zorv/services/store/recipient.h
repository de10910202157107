#pragma once

#include <deque>
#include <string>
#include <utility>

namespace zorv {

enum class RecipientKind { local, remote };

struct recipient {
  std::string address;  ///< an area's name, or user@host
  RecipientKind kind = RecipientKind::remote;
  std::string given{};  ///< the address as the sender gave it, if a rule has rewritten it

  /// A member of an alias whose name, given as an address, would be rewritten or expanded in its turn.
  bool shadowed = false;
};

/// Goes before a shadowed name that is queued back. It tells our own server that the area itself is meant.
constexpr char area_mark = '\\';

/// Newest first.
using RecipientList = std::deque<recipient>;

inline void add_recipient(RecipientList& list, std::string address, RecipientKind kind,
                          std::string given = {}) {
  list.push_front({std::move(address), kind, std::move(given)});
}

}  // namespace zorv
