#include "lib/oidc/oauth2.h"

#include <gtest/gtest.h>

namespace vx::oidc {
namespace {

TEST(AuthCodeURL, KeepsExistingQuery) {
  Config c;
  c.client_id = "id";
  c.endpoint.auth_url = "https://p/auth?tenant=x";
  EXPECT_EQ(AuthCodeURL(c, "s"), "https://p/auth?tenant=x&client_id=id&response_type=code&state=s");
}

}  // namespace
}  // namespace vx::oidc
