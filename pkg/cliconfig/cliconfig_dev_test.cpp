// Linked with the dev build's version: the default directory differs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "pkg/cliconfig/cliconfig.h"

namespace vx::cliconfig {
namespace {

TEST(DevBuild, UsesItsOwnDirectory) {
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv("VELMORA_CLOUD_CONFIG_FILE");
  EXPECT_EQ(*Path(), "/home/someone/.velmora-cloud-dev/config");
  ::setenv("VELMORA_CLOUD_CONFIG_FILE", "", 1);
  EXPECT_EQ(*Path(), "/home/someone/.velmora-cloud-dev/config");
  ::setenv("VELMORA_CLOUD_CONFIG_FILE", "/etc/vx.toml", 1);
  EXPECT_EQ(*Path(), "/etc/vx.toml");
}

}  // namespace
}  // namespace vx::cliconfig
