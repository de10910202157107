#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zorv/kernel/command/command.h"

/// The bodies of commands that are settings. Each stores `argv[1]` and returns 0, or without one shows
/// "label: value" and returns 1. A word that is no number is stored as 0.
///
/// They may wait, but only when they print, and do not touch the setting after that.
namespace zorv {

int param_set_bool(bool& setting, const char* label, Args argv);
int param_set_flag_bit(uint16_t& flags, uint16_t mask, const char* label, Args argv);
int param_set_long(int32_t& setting, const char* label, Args argv);
int param_set_long(uint32_t& setting, const char* label, Args argv);
int param_set_int(int16_t& setting, const char* label, Args argv);
int param_set_unsigned(uint16_t& setting, const char* label, Args argv);

/// Refuses a value outside the bounds, with 1. Unlike the others it returns 0 after showing.
int param_set_ranged(uint16_t& setting, const char* label, Args argv, int lowest, int highest);

/// The value of "on", "no", "enable" and the like. For another word, prints the valid ones. May wait.
std::optional<bool> parse_bool_keyword(std::string_view word);

}  // namespace zorv
