// Linked with the dev build's version: the file back-end has its own directory.
#include <gtest/gtest.h>

#include "pkg/tokenstore/tokenstore.h"

namespace vx::tokenstore {
namespace {

TEST(DevBuild, FileBackendDirectory) {
  EXPECT_EQ(CloudSettings().default_file_dir, "~/.velmora-cloud-dev");
  EXPECT_EQ(CloudSettings().default_name, "velmora-cloud");
  EXPECT_EQ(DeploymentSettings().default_file_dir, "~/.velmora");
}

}  // namespace
}  // namespace vx::tokenstore
