#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The conference's channels. Any number is one; the channel file gives some of them names.
namespace zorv {

constexpr int highest_channel = 32767;

/// Told by the first letters of a channel's name. On a message channel only private messages pass.
enum class ChannelKind { ordinary, local, message };

void load_channel_names();
void forget_channel_names();

/// Empty when it has none.
std::string channel_name(int channel);
ChannelKind channel_kind(int channel);

/// "7 (dx)", or just the number.
std::string channel_label(int channel);

/// The line that tells a user who arrives what kind of channel it is; empty for an ordinary one.
std::string channel_note(int channel);

/// The number that a word begins with, 0 for none; no value when that is no channel.
std::optional<int> parse_channel_number(std::string_view word);

/// The channel that a word names or numbers.
std::optional<int> find_channel(std::string_view word);

std::string channel_list();

}  // namespace zorv
