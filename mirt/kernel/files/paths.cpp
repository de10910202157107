#include "mirt/kernel/files/paths.h"

#include <array>

#include "mirt/kernel/text/path.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr std::array<const char*, 36> path_names = {
    "/autoexec.vek",
    "/ftpusers",
    "/vek.rc",
    "/spool/mail.log",
    "/spool/mail",
    "/spool/mqueue",
    "/spool/mqueue/*.wrk",
    "/spool/rqueue",
    "/alias",
    "/domain.txt",
    "/finger",
    "/spool/node.log",
    "/spool/areas",
    "/spool/help",
    "/spool/rewrite",
    "/spool/signatur",
    "/popusers",
    "/axroute.dat",
    "/axroute.tmp",
    "/arproute.dat",
    "/arproute.tmp",
    "/iproute.dat",
    "/iproute.tmp",
    "/onexit.vek",
    "/spool/forward.bbs",
    "/spool/history",
    "/spool/news",
    "/spool/news/active",
    "/spool/news/pointer",
    "/spool/news/xinfo",
    "/spool/news/help",
    "/spool/news/history",
    "/spool/news/junk",
    "/spool/news/poll",
    "/convers.cfg",
    "/bbs.cfg",
};

bool in_release(size_t index) {
  if constexpr (release::mirt4) {
    return index != static_cast<size_t>(NodePath::onexit) && index != static_cast<size_t>(NodePath::bbs_cfg);
  }
  return true;
}

std::array<std::string, path_names.size()> build_paths(const char* root) {
  std::array<std::string, path_names.size()> paths;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (in_release(i)) paths[i] = root ? make_root_path(root, path_names[i]) : path_names[i];
  }
  return paths;
}

std::array<std::string, path_names.size()>& path_table() {
  static std::array<std::string, path_names.size()> table = build_paths(nullptr);
  return table;
}

}  // namespace

const std::string& node_path(NodePath which) { return path_table()[static_cast<size_t>(which)]; }

size_t path_table_size() { return release::mirt4 ? path_names.size() - 2 : path_names.size(); }

void set_root_paths(const char* root) {
  const std::string copy = root ? root : "";
  path_table() = build_paths(root ? copy.c_str() : nullptr);
}

}  // namespace mirt
