#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/// The command language: a line is split into words, and the first picks a row of a table.
///
///     constexpr command_row<> memory_commands[] = {
///         {"debug", memory_debug_command},
///         {"sizes", memory_sizes_command, as_call, 1, "memory sizes"},
///     };
///     int memory_command(Args argv) { return subcommand_dispatch(memory_commands, argv); }
namespace zorv {

/// The words of a command. Element 0 is the command's own word, as it was typed.
using Args = std::span<const std::string>;

/// A handler returns 0, or something else when it has failed. It may take the table's context (a session,
/// an interface) or leave it.
template <class Context>
class Handler {
 public:
  constexpr Handler(int (*plain)(Args)) : plain_(plain) {}
  constexpr Handler(int (*with_context)(Args, Context*)) : with_context_(with_context) {}

  explicit operator bool() const { return plain_ || with_context_; }
  int operator()(Args argv, Context* context) const {
    return plain_ ? plain_(argv) : with_context_(argv, context);
  }

 private:
  int (*plain_)(Args) = nullptr;
  int (*with_context_)(Args, Context*) = nullptr;
};

/// In place of a stack size: the handler runs in the caller's process.
constexpr int as_call = 0;

/// A word picks the first row whose name it begins, so the order of the rows decides abbreviations.
template <class Context = void>
struct command_row {
  const char* name;
  Handler<Context> handler;   ///< null for a feature that this build lacks: the row is not there
  int stack_words = as_call;  ///< else it runs as a process, which the context must outlive
  size_t min_args = 0;        ///< the command's own word included
  const char* usage = nullptr;
};

template <class Context = void>
using command_table = std::span<const command_row<Context>>;

/// The words of a line, with quotes and escapes resolved; one empty word for an empty line, none for a
/// comment, and no value for a line that ends inside an escape.
std::optional<std::vector<std::string>> split_command_line(std::string_view line);

/// Names in five columns, as `?` and an unknown subcommand list them. May wait.
void print_name_columns(const std::vector<const char*>& names);

/// The parts of dispatch that are the same for every kind of context.
namespace command_detail {
bool word_selects(std::string_view word, const char* name);
int report_unknown(const char* text);
int report_usage(const char* usage);
int report_no_subcommand(Args argv);
int report_subcommands(const std::vector<const char*>& names);
int start_process(const char* name, int stack_words, Args argv, std::function<void(Args)> handler);

template <class Context>
int run(const command_row<Context>& row, Args argv, Context* context) {
  if (argv.size() < row.min_args) return report_usage(row.usage);
  if (row.stack_words == as_call) return row.handler(argv, context);
  return start_process(row.name, row.stack_words, argv,
                       [handler = row.handler, context](Args words) { handler(words, context); });
}
}  // namespace command_detail

/// `Table` is an array of rows or a `command_table`.
template <class Table>
auto find_command(const Table& table, std::string_view word) -> decltype(&table[0]) {
  for (const auto& row : table) {
    if (row.handler && command_detail::word_selects(word, row.name)) return &row;
  }
  return nullptr;
}

template <class Table>
std::vector<const char*> command_names(const Table& table) {
  std::vector<const char*> names;
  for (const auto& row : table) {
    if (row.handler) names.push_back(row.name);
  }
  return names;
}

/// Runs a line. Returns the handler's result; 0 for a comment or a started process; 1 when the process
/// could not be made; -1 for too few words, a bad escape, or an unknown word, for which `unknown` is
/// printed unless it is null. May wait.
template <class Table, class Context>
int command_parse(const Table& table, const char* unknown, std::string_view line, Context* context) {
  const auto words = split_command_line(line);
  if (!words) return -1;
  if (words->empty()) return 0;
  const auto* row = find_command(table, words->front());
  return row ? command_detail::run(*row, *words, context) : command_detail::report_unknown(unknown);
}

/// Drops the command's own word and runs the row that the next one picks. Returns as above. May wait.
template <class Table, class Context = void>
int subcommand_dispatch(const Table& table, Args argv, Context* context = nullptr) {
  if (argv.size() < 2) return command_detail::report_no_subcommand(argv);
  const auto* row = find_command(table, argv[1]);
  return row ? command_detail::run(*row, argv.subspan(1), context)
             : command_detail::report_subcommands(command_names(table));
}

}  // namespace zorv
