#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/kernel/command/command.h"

/// The bodies of commands that are settings. Without a value (`argv` shorter than 2) each shows
/// "label: value"; with one it stores `argv[1]`. Both return 0. Numbers are read as the C library's
/// string-to-long reads them, so a word that is no number stores 0, and are cut to the setting's width.
///
/// They may wait, but only when they print, and do not touch the setting after that.
namespace mirt {

/// "on", "No", "enable" and the like, in any case. For another word prints the valid ones and returns 1.
int param_set_bool(bool& setting, const char* label, Args argv);
int param_set_bool(int16_t& setting, const char* label, Args argv);

int param_set_long(int32_t& setting, const char* label, Args argv);
int param_set_unsigned(uint16_t& setting, const char* label, Args argv);

/// Shown unsigned, as its bits read.
int param_set_short(int16_t& setting, const char* label, Args argv);

/// Refuses, with "label must be lowest..highest" and 1, a word that begins with a letter or a value
/// outside the bounds.
int param_set_ranged(uint16_t& setting, const char* label, Args argv, int lowest, int highest);

/// A message of the day. Without words it shows the text as it stands, when there is one; else the
/// text becomes the words, each followed by a blank until the text is longer than `last_word`, and a
/// newline. A text of fewer than 3 characters is emptied, and none is longer than `limit`.
int param_set_motd(std::string& text, Args argv, size_t last_word, size_t limit);

/// The value of a word of `param_set_bool`, or nothing; prints nothing.
std::optional<bool> bool_keyword_value(std::string_view word);

}  // namespace mirt
