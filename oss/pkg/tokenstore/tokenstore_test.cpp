#include "oss/pkg/tokenstore/tokenstore.h"

#include <gtest/gtest.h>

namespace vx::oss::tokenstore {
namespace {

using namespace std::chrono_literals;

TEST(ShouldRefreshToken, FiveMinutesAhead) {
  oauth2::Time now = std::chrono::system_clock::now();
  struct Case {
    std::optional<oauth2::Time> expiry;
    bool want;
  } cases[] = {{now + 10min, false}, {now + 4min, true}, {now - 1min, true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    oauth2::Token t{.access_token = "a", .expiry = c.expiry};
    EXPECT_EQ(ShouldRefreshToken(now, t), c.want);
  }
}

TEST(TokenKey, IsPerContext) { EXPECT_EQ(TokenKey("default"), "authtoken_default"); }

class Counting : public oauth2::TokenSource {
 public:
  explicit Counting(oauth2::Token t) : t_(std::move(t)) {}
  Result<oauth2::Token> Token() override {
    ++calls;
    return t_;
  }
  int calls = 0;

 private:
  oauth2::Token t_;
};

TEST(NotifyRefreshTokenSource, CachedValidTokenIsReturnedAsIs) {
  FakeClock clock(std::chrono::system_clock::now());
  auto inner = std::make_shared<Counting>(oauth2::Token{});
  int saves = 0;
  oauth2::Token held{.access_token = "held", .expiry = clock.Now() + 1h};
  NotifyRefreshTokenSource src(
      inner, held,
      [&](const oauth2::Token&) {
        ++saves;
        return Ok();
      },
      clock);
  auto t = src.Token();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->access_token, "held");
  EXPECT_EQ(inner->calls, 0);
  EXPECT_EQ(saves, 0);
}

TEST(NotifyRefreshTokenSource, ExpiredTokenIsRefreshedWithTheIDTokenAsAccessToken) {
  FakeClock clock(std::chrono::system_clock::now());
  oauth2::Token fresh{.access_token = "opaque", .refresh_token = "r2", .expiry = clock.Now() + 1h};
  fresh.extra["id_token"] = "id.jwt";
  auto inner = std::make_shared<Counting>(fresh);
  std::vector<oauth2::Token> saved;
  oauth2::Token held{.access_token = "old", .refresh_token = "r1", .expiry = clock.Now() + 5s};  // within 10 s
  NotifyRefreshTokenSource src(
      inner, held,
      [&](const oauth2::Token& t) {
        saved.push_back(t);
        return Ok();
      },
      clock);
  auto t = src.Token();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->access_token, "id.jwt");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].access_token, "id.jwt");
  // The refreshed token is held now.
  ASSERT_TRUE(src.Token());
  EXPECT_EQ(inner->calls, 1);
}

TEST(NotifyRefreshTokenSource, RefreshWithoutIDTokenFailsAndSavesNothing) {
  FakeClock clock(std::chrono::system_clock::now());
  auto inner = std::make_shared<Counting>(oauth2::Token{.access_token = "opaque"});
  int saves = 0;
  NotifyRefreshTokenSource src(
      inner, oauth2::Token{},
      [&](const oauth2::Token&) {
        ++saves;
        return Ok();
      },
      clock);
  auto t = src.Token();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "could not find id_token in authentication response");
  EXPECT_EQ(saves, 0);
}

TEST(NotifyRefreshTokenSource, SaveErrorIsReported) {
  FakeClock clock(std::chrono::system_clock::now());
  oauth2::Token fresh{.access_token = "opaque"};
  fresh.extra["id_token"] = "id";
  auto inner = std::make_shared<Counting>(fresh);
  NotifyRefreshTokenSource src(
      inner, oauth2::Token{}, [&](const oauth2::Token&) { return Status(Fail("disk full")); }, clock);
  auto t = src.Token();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "disk full");
}

}  // namespace
}  // namespace vx::oss::tokenstore
