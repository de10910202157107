#include "zorv/kernel/command/setters.h"

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr struct {
  const char* name;
  bool value;
} bool_keywords[] = {
    {"Y", true},    {"yes", true},    {"true", true},   {"on", true},       {"1", true},
    {"set", true},  {"enable", true}, {"n", false},     {"no", false},      {"false", false},
    {"off", false}, {"0", false},     {"clear", false}, {"disable", false},
};

template <class Number>
int param_set_number(Number& setting, const char* label, Args argv) {
  if (argv.size() < 2) {
    out_printf("%s: %lld\n", label, static_cast<long long>(setting));
    return 1;
  }
  setting = static_cast<Number>(parse_decimal(argv[1]));
  return 0;
}

}  // namespace

std::optional<bool> parse_bool_keyword(std::string_view word) {
  std::string names;
  for (const auto& keyword : bool_keywords) {
    if (equal_nocase(word, keyword.name)) return keyword.value;
    names += strprintf(" %s", keyword.name);
  }
  out_printf("Valid options:%s\n", names.c_str());
  return std::nullopt;
}

int param_set_bool(bool& setting, const char* label, Args argv) {
  if (argv.size() < 2) {
    out_printf("%s: %s\n", label, setting ? "on" : "off");
    return 1;
  }
  const auto value = parse_bool_keyword(argv[1]);
  if (!value) return 1;
  setting = *value;
  return 0;
}

int param_set_flag_bit(uint16_t& flags, uint16_t mask, const char* label, Args argv) {
  bool on = flags & mask;
  if (param_set_bool(on, label, argv) != 0) return 1;
  flags = static_cast<uint16_t>(on ? flags | mask : flags & ~mask);
  return 0;
}

int param_set_long(int32_t& setting, const char* label, Args argv) {
  return param_set_number(setting, label, argv);
}
int param_set_long(uint32_t& setting, const char* label, Args argv) {
  return param_set_number(setting, label, argv);
}
int param_set_int(int16_t& setting, const char* label, Args argv) {
  return param_set_number(setting, label, argv);
}
int param_set_unsigned(uint16_t& setting, const char* label, Args argv) {
  return param_set_number(setting, label, argv);
}

int param_set_ranged(uint16_t& setting, const char* label, Args argv, int lowest, int highest) {
  if (argv.size() < 2) {
    out_printf("%s: %u\n", label, setting);
    return 0;
  }
  const int32_t value = parse_decimal(argv[1]);
  if (is_letter(argv[1][0]) || value < lowest || value > highest) {
    out_printf("%s must be %i..%i\n", label, lowest, highest);
    return 1;
  }
  setting = static_cast<uint16_t>(value);
  return 0;
}

}  // namespace zorv
