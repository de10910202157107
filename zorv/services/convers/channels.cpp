#include "zorv/services/convers/channels.h"

#include <cstdlib>
#include <vector>

#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

struct NamedChannel {
  int number;
  std::string name;
};

std::vector<NamedChannel> named_channels;

ChannelKind kind_by_name(std::string_view name) {
  if (starts_with_nocase(name, "loc")) return ChannelKind::local;
  return starts_with_nocase(name, "msg") ? ChannelKind::message : ChannelKind::ordinary;
}

}  // namespace

void load_channel_names() {
  pc::File file = fopen_guarded(paths.Channelfile, "r");
  if (!file) return;
  while (const auto line = file.read_line()) {
    const std::string_view text = strip_eol(*line);
    const auto number = parse_channel_number(text);
    if (text.empty() || !number) continue;
    const size_t blank = text.find(' ');
    named_channels.push_back({*number, blank == text.npos ? "" : std::string(text.substr(blank + 1))});
  }
}

void forget_channel_names() { named_channels.clear(); }

std::string channel_name(int channel) {
  for (const NamedChannel& each : named_channels) {
    if (each.number == channel) return each.name;
  }
  return "";
}

ChannelKind channel_kind(int channel) { return kind_by_name(channel_name(channel)); }

std::string channel_label(int channel) {
  const std::string name = channel_name(channel);
  return std::to_string(channel) + (name.empty() ? "" : " (" + name + ")");
}

std::string channel_note(int channel) {
  switch (channel_kind(channel)) {
    case ChannelKind::local: return "* LOCAL CHANNEL\n";
    case ChannelKind::message: return "* MESSAGE CHANNEL\n";
    default: return "";
  }
}

std::optional<int> parse_channel_number(std::string_view word) {
  // Unlike parse_decimal this saturates, so that a huge number cannot wrap into range.
  const long number = std::strtol(std::string(word).c_str(), nullptr, 10);
  if (number < 0 || number > highest_channel) return std::nullopt;
  return static_cast<int>(number);
}

std::optional<int> find_channel(std::string_view word) {
  for (const NamedChannel& each : named_channels) {
    if (equal_nocase(each.name, word)) return each.number;
  }
  const auto number = parse_channel_number(word);
  if (number == 0 && word.find_first_not_of('0') != word.npos) return std::nullopt;
  return number;
}

std::string channel_list() {
  std::string text = named_channels.empty() ? "" : "Channel names:\n";
  for (const NamedChannel& each : named_channels) {
    const ChannelKind kind = kind_by_name(each.name);
    text += strprintf("%5d %-8s %s\n", each.number, each.name.c_str(),
                      kind == ChannelKind::local     ? "(local)"
                      : kind == ChannelKind::message ? "(message)"
                                                     : "");
  }
  return text + "***\n";
}

}  // namespace zorv
