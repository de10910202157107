#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The command language: a line is split into words, and the first picks a row of a table.
///
///     constexpr command_row<> mem_commands[] = {
///         {"status", mem_status_command},
///         {"thresh", mem_thresh_command, as_call, 1, "mem thresh <bytes>"},
///         {nullptr},
///     };
///     int mem_command(Args argv) { return subcommand_dispatch(mem_commands, argv); }
///
/// A word picks the first row whose name begins with it, with case, so the order of the rows decides
/// abbreviations, and tables are never sorted. An empty word picks the first row.
namespace mirt {

/// The words of a command. Element 0 is the command's own word, as it was typed.
using Args = std::span<const std::string>;

/// A handler returns 0, or something else when it has failed. It takes the table's context (a session,
/// an interface) or does without. A null handler stands for a row that this release lacks.
template <class Context>
class Handler {
 public:
  using Plain = int (*)(Args);
  using WithContext = int (*)(Args, Context*);

  constexpr Handler() = default;
  constexpr Handler(Plain function) : plain_(function) {}
  constexpr Handler(WithContext function) : contextual_(function) {}

  constexpr explicit operator bool() const { return plain_ != nullptr || contextual_ != nullptr; }
  int operator()(Args argv, Context* context) const {
    if (contextual_ != nullptr) return contextual_(argv, context);
    return plain_(argv);
  }

 private:
  Plain plain_ = nullptr;
  WithContext contextual_ = nullptr;
};

/// In place of a stack size: the handler runs in the caller's process.
constexpr int as_call = 0;

/// A row with a null name ends the table; its usage is the text printed for a word that no row takes.
template <class Context = void>
struct command_row {
  const char* name;
  Handler<Context> handler{};
  int stack_words = as_call;  ///< else it runs as a process of that name, which the context must outlive
  size_t min_args = 0;        ///< the command's own word included
  const char* usage = nullptr;
};

template <class Context = void>
using command_table = std::span<const command_row<Context>>;

/// What dispatch does alike for every kind of context.
namespace command_detail {
int report_usage(const char* usage);
int report_unknown(const char* text);
int report_no_arguments();
int report_subcommands(const std::vector<const char*>& names);
bool word_selects(std::string_view word, const char* name);
int start_process(const char* name, int stack_words, Args argv, std::function<void(Args)> handler);

/// Runs the row's handler on the words, here or in a process of its own.
template <class Context>
int run(const command_row<Context>& row, Args argv, Context* context) {
  if (argv.size() < row.min_args) return report_usage(row.usage);
  if (row.stack_words != as_call) {
    const Handler<Context> handler = row.handler;
    return start_process(row.name, row.stack_words, argv,
                         [handler, context](Args words) { handler(words, context); });
  }
  return row.handler(argv, context);
}
}  // namespace command_detail

/// `Table` is an array of rows, or a `command_table`, whose last row has a null name. Each visits the
/// rows before that one which this release has.
template <class Table, class Visit>
void for_each_command(const Table& table, Visit visit) {
  for (size_t at = 0; table[at].name != nullptr; ++at) {
    if (table[at].handler && !visit(table[at])) return;
  }
}

/// The first row that the word selects, or null.
template <class Table>
auto find_command(const Table& table, std::string_view word) -> decltype(&table[0]) {
  decltype(&table[0]) found = nullptr;
  for_each_command(table, [&](const auto& row) {
    if (command_detail::word_selects(word, row.name)) found = &row;
    return found == nullptr;
  });
  return found;
}

template <class Table>
std::vector<const char*> command_names(const Table& table) {
  std::vector<const char*> names;
  for_each_command(table, [&names](const auto& row) {
    names.push_back(row.name);
    return true;
  });
  return names;
}

/// The text for a word that no row selects: the usage of the row that ends the table.
template <class Table>
const char* unknown_command_text(const Table& table) {
  size_t end = 0;
  while (table[end].name != nullptr) ++end;
  return table[end].usage;
}

/// The words of a line, cut at its first line feed, with quotes and escapes resolved: at most 20, one
/// empty word for an empty line, none for a comment, and no value for a line that ends in an escape.
std::optional<std::vector<std::string>> split_command_line(std::string_view line);

/// Names in columns of 15, five to a line, as `help` and an unknown subcommand list them. May wait.
void print_name_columns(const std::vector<const char*>& names);

/// Runs a line. Returns the handler's result; 0 for a comment or a started process; -1 for too few
/// words, an escape at the end of the line, an unknown word or a process that could not be made. The
/// words live only as long as the call, but a process gets its own copy. May wait.
template <class Table, class Context>
int command_parse(const Table& table, std::string_view line, Context* context) {
  const std::optional<std::vector<std::string>> words = split_command_line(line);
  if (!words) return -1;
  if (words->empty()) return 0;
  const auto* row = find_command(table, words->front());
  if (row == nullptr) return command_detail::report_unknown(unknown_command_text(table));
  return command_detail::run(*row, Args(*words), context);
}

template <class Table>
int command_parse(const Table& table, std::string_view line) {
  return command_parse(table, line, static_cast<void*>(nullptr));
}

/// Runs the row that the second word selects, with the first word dropped; lists the table when there
/// is no second word or no row takes it. Returns as above. May wait.
template <class Table, class Context = void>
int subcommand_dispatch(const Table& table, Args argv, Context* context = nullptr) {
  if (argv.empty()) return command_detail::report_no_arguments();
  if (argv.size() >= 2) {
    if (const auto* row = find_command(table, argv[1]))
      return command_detail::run(*row, argv.subspan(1), context);
  }
  return command_detail::report_subcommands(command_names(table));
}

}  // namespace mirt
