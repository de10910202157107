#include "zorv/kernel/files/paths.h"

#include <algorithm>
#include <cstdio>

#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

Paths paths;

namespace {

struct PathKey {
  std::string_view name;
  std::string Paths::*path;
};

constexpr PathKey path_keys[] = {
    {"Startup", &Paths::Startup},
    {"Onexit", &Paths::Onexit},
    {"Userfile", &Paths::Userfile},
    {"Hostfile", &Paths::Hostfile},
    {"Dfile", &Paths::Dfile},
    {"LogsDir", &Paths::LogsDir},
    {"CmdsHelpdir", &Paths::CmdsHelpdir},
    {"Spoolqdir", &Paths::Spoolqdir},
    {"Ftpmotd", &Paths::Ftpmotd},
    {"Mailspool", &Paths::Mailspool},
    {"Maillog", &Paths::Maillog},
    {"Mailqdir", &Paths::Mailqdir},
    {"Mailqueue", &Paths::Mailqueue},
    {"Routeqdir", &Paths::Routeqdir},
    {"Alias", &Paths::Alias},
    {"Rewritefile", &Paths::Rewritefile},
    {"Popusers", &Paths::Popusers},
    {"Newsdir", &Paths::Newsdir},
    {"History", &Paths::History},
    {"Helpdir", &Paths::Helpdir},
    {"Signature", &Paths::Signature},
    {"Historyfile", &Paths::Historyfile},
    {"Motdfile", &Paths::Motdfile},
    {"Arealist", &Paths::Arealist},
    {"UDefaults", &Paths::UDefaults},
    {"UDefbak", &Paths::UDefbak},
    {"Mregfile", &Paths::Mregfile},
    {"Pdbase", &Paths::Pdbase},
    {"Forwardfile", &Paths::Forwardfile},
    {"Expirefile", &Paths::Expirefile},
    {"Fdir", &Paths::Fdir},
    {"Fdbase", &Paths::Fdbase},
    {"Cinfo", &Paths::Cinfo},
    {"Channelfile", &Paths::Channelfile},
    {"ConvMotd", &Paths::ConvMotd},
};

std::string root_directory;
bool path_file_was_read = false;

void complain(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void path_config_set(std::string_view key, std::string_view value) {
  for (const PathKey& known : path_keys) {
    if (known.name == key) paths.*known.path = value;
  }
}

}  // namespace

void set_root_paths(std::string_view directory) {
  if (path_file_was_read) return complain("-f option used, -d ignored !\n");
  root_directory = path_backslash_to_slash(directory);
  for (const PathKey& key : path_keys) paths.*key.path = make_root_path(paths.*key.path);
}

std::string make_root_path(std::string_view path) {
  if (root_directory.empty()) return std::string(path);
  std::string full = root_directory + '/' + std::string(path);
  const auto both_slashes = [](char a, char b) { return a == '/' && b == '/'; };
  full.erase(std::unique(full.begin(), full.end(), both_slashes), full.end());
  return full;
}

void read_path_config(std::string_view file) {
  const std::string name = path_backslash_to_slash(file);
  pc::File config = fopen_guarded(name, "r");
  if (!config) return complain(strprintf("Cannot open %s\n", name.c_str()));

  for (int number = 1; const auto line = config.read_line(); ++number) {
    const std::string_view text = skip_white(strip_eol(*line));
    if (text.empty() || line->starts_with('#')) continue;
    const size_t equals = text.find('=');
    if (equals == text.npos) {
      complain(strprintf("Need '=', line %d of %s.\n", number, name.c_str()));
      continue;
    }
    std::string_view before = text.substr(0, equals);
    std::string_view after = text.substr(equals + 1);
    const std::string_view value = next_word(after);
    if (!value.empty()) path_config_set(next_word(before), value);
  }
  path_file_was_read = true;
}

}  // namespace zorv
