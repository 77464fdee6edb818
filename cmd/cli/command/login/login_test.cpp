#include "cmd/cli/command/login/login.h"

#include <gtest/gtest.h>

#include "cmd/cli/command/login/callback.h"

namespace vx::cmd::login {
namespace {

TEST(Login, IssuerAndState) {
  EXPECT_EQ(IssuerFromAuthURL("https://auth.example"), "https://auth.example/");
  EXPECT_EQ(IssuerFromAuthURL("https://auth.example/"), "https://auth.example/");
  EXPECT_EQ(IssuerFromAuthURL("https://auth.example/tenant//"),
            "https://auth.example/tenant//");  // only one slash goes
  std::string a = NewUUID(), b = NewUUID();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

}  // namespace
}  // namespace vx::cmd::login
