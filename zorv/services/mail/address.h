#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/services/store/recipient.h"

/// From an address as someone gave it to the recipients of a message: it is rewritten, then classified, and
/// a local name is expanded.
namespace zorv {

/// What the rules make of an address for which no mail is taken.
constexpr std::string_view refused_address = "refuse";

/// Applies `paths.Rewritefile`; no value when no rule matches. Rules that go round in circles, or make an
/// address too long, refuse it. Never waits.
std::optional<std::string> rewrite_address(std::string_view address);

enum class AddressClass { refused, local, remote };

/// An address at this host loses the host, and then "user%host" becomes "user@host". May wait.
AddressClass classify_address(std::string& address);

/// The address of the host that takes mail for that one; 0 when there is none. May wait.
uint32_t smtp_route_lookup(std::string_view host);

/// Whether one of the interfaces has that address.
bool is_own_address(uint32_t address);

/// Adds the members of the alias to the list, or the name itself, with `given`, if it is no alias. Members
/// are not expanded again. May wait.
void expand_alias(RecipientList& list, std::string_view name, std::string_view given = {});

}  // namespace zorv
