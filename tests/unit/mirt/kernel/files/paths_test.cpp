#include "mirt/kernel/files/paths.h"

#include <gtest/gtest.h>

#include "mirt/kernel/text/path.h"

namespace mirt {
namespace {

TEST(Path, NodePathsMoveUnderTheRoot) {
  EXPECT_EQ(node_path(NodePath::autoexec), "/autoexec.vek");
  set_root_paths("old");
  // Only doubled slashes collapse: the "oo" of a name under a root that begins with "o" stays.
  EXPECT_EQ(node_path(NodePath::mail_spool), "old/spool/mail");
  EXPECT_EQ(node_path(NodePath::news_poll), "old/spool/news/poll");
  set_root_paths("/node/");
  EXPECT_EQ(node_path(NodePath::mqueue_jobs), "/node/spool/mqueue/*.wrk");
  set_root_paths(nullptr);
  EXPECT_EQ(node_path(NodePath::convers_cfg), "/convers.cfg");
  EXPECT_EQ(make_root_path("c:\\node", "\\spool\\\\mail"), "c:\\node/spool/mail");
}

}  // namespace
}  // namespace mirt
