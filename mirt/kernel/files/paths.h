#pragma once

#include <cstddef>
#include <string>

/// The node's own files under the root of the -d option. Nothing here looks at the drive.
namespace mirt {

/// The node's own files and directories, by their names under the root.
enum class NodePath {
  autoexec,      ///< "/autoexec.vek"
  ftpusers,      ///< "/ftpusers"
  vek_rc,        ///< "/vek.rc"
  mail_log,      ///< "/spool/mail.log"
  mail_spool,    ///< "/spool/mail"
  mqueue,        ///< "/spool/mqueue"
  mqueue_jobs,   ///< "/spool/mqueue/*.wrk"
  rqueue,        ///< "/spool/rqueue"
  alias,         ///< "/alias"
  domain_txt,    ///< "/domain.txt"
  finger,        ///< "/finger"
  node_log,      ///< "/spool/node.log"
  areas,         ///< "/spool/areas"
  help,          ///< "/spool/help"
  rewrite,       ///< "/spool/rewrite"
  signatur,      ///< "/spool/signatur"
  popusers,      ///< "/popusers"
  axroute_dat,   ///< "/axroute.dat"
  axroute_tmp,   ///< "/axroute.tmp"
  arproute_dat,  ///< "/arproute.dat"
  arproute_tmp,  ///< "/arproute.tmp"
  iproute_dat,   ///< "/iproute.dat"
  iproute_tmp,   ///< "/iproute.tmp"
  onexit,        ///< "/onexit.vek"; not in mirt4
  forward_bbs,   ///< "/spool/forward.bbs"
  history,       ///< "/spool/history"
  news,          ///< "/spool/news"
  news_active,   ///< "/spool/news/active"
  news_pointer,  ///< "/spool/news/pointer"
  news_xinfo,    ///< "/spool/news/xinfo"
  news_help,     ///< "/spool/news/help"
  news_history,  ///< "/spool/news/history"
  news_junk,     ///< "/spool/news/junk"
  news_poll,     ///< "/spool/news/poll"
  convers_cfg,   ///< "/convers.cfg"
  bbs_cfg,       ///< "/bbs.cfg"; not in mirt4
};

/// The path of that file: its name as written, or under the root once `set_root_paths` has been given
/// one. Empty for a file that this release does not have.
const std::string& node_path(NodePath which);

/// How many path variables this release has.
size_t path_table_size();

/// Rebuilds every path under the root; with none, they go back to their names as written.
void set_root_paths(const char* root);

}  // namespace mirt
