#pragma once

#include <optional>
#include <string>
#include <vector>

/// Inside the platform only: how `power_on` and the ways out reach the parts of the machine.
namespace pc {

struct Variable {
  std::string name;
  std::string value;
};

/// The environment variables whose names begin with the prefix.
std::vector<Variable> wiring_variables(const std::string& prefix);

/// A value's words, which blanks separate.
std::vector<std::string> wiring_words(const std::string& value);

/// Nothing unless the whole text is a number from 0 to `largest`.
std::optional<unsigned> wiring_number(const std::string& text, int base, unsigned largest);

/// Prints "NAME: reason" and exits with status 1.
[[noreturn]] void wiring_error(const std::string& variable, const std::string& reason);

void wire_memory();
void wire_drive();
void wire_uarts();
void wire_packet_drivers();

/// The absolute host path of drive C:. Until a drive is mounted, that is the working directory.
const std::string& drive_directory();

/// Leaves the terminal as it was found. Safe in a signal handler, and when it was never taken.
void restore_terminal();

}  // namespace pc
