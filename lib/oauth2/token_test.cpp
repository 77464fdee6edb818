#include "lib/oauth2/token.h"

#include <gtest/gtest.h>

namespace vx::oauth2 {
namespace {

using namespace std::chrono;

Time At(int64_t unix_seconds, int64_t nanos = 0) {
  return Time{} + duration_cast<Time::duration>(seconds{unix_seconds} + nanoseconds{nanos});
}

TEST(TokenJSON, WritesTheFourFieldsInOrder) {
  Token t{.access_token = "at", .token_type = "Bearer", .refresh_token = "rt", .expiry = At(1735787045, 123456789)};
  EXPECT_EQ(
      ToJSON(t),
      R"({"access_token":"at","token_type":"Bearer","refresh_token":"rt","expiry":"2025-01-02T03:04:05.123456789Z"})");
}

TEST(TokenJSON, LeavesOutEmptyTypeAndRefreshAndWritesZeroTime) {
  Token t{.access_token = "at"};
  t.extra["id_token"] = "never stored";
  EXPECT_EQ(ToJSON(t), R"({"access_token":"at","expiry":"0001-01-01T00:00:00Z"})");
}

TEST(TokenJSON, RoundTrips) {
  for (auto expiry : {std::optional<Time>{}, std::optional<Time>{At(0)}, std::optional<Time>{At(-1, 500)},
                      std::optional<Time>{At(4102444800, 1000)}}) {
    Token t{.access_token = "a\"b\\c\n", .token_type = "mac", .refresh_token = "r", .expiry = expiry};
    auto back = FromJSON(ToJSON(t));
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, t) << ToJSON(t);
  }
}

TEST(TokenJSON, ReadsWhatOAuthLibrariesWrite) {
  // Local zone offsets, trimmed fractions, expires_in and unknown keys.
  auto t = FromJSON(R"({"access_token":"x","token_type":"bearer","refresh_token":"y",
                        "expiry":"2024-05-01T14:00:00.5+02:00","expires_in":3599,"scope":"openid"})");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->access_token, "x");
  EXPECT_EQ(t->refresh_token, "y");
  EXPECT_EQ(t->expiry, At(1714564800, 500000000));
  EXPECT_EQ(t->Type(), "Bearer");

  auto zero = FromJSON(R"({"access_token":"x","expiry":"0001-01-01T00:00:00Z"})");
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->expiry.has_value());
  auto nulls = FromJSON(R"({"access_token":"x","token_type":null,"expiry":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->token_type, "");
  EXPECT_FALSE(nulls->expiry.has_value());
  auto missing = FromJSON(R"({})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->access_token, "");
}

TEST(TokenJSON, RejectsBadInputWithoutQuotingIt) {
  struct Case {
    const char* json;
    const char* error;
  };
  for (auto c : {
           Case{"secret-token-text", "token data is not valid JSON (error at byte 1)"},
           Case{R"(["a"])", "token data is not a JSON object"},
           Case{R"({"n":1e999})", "token data is not valid JSON (a number is out of range)"},
           Case{R"({"access_token":42})", "token field access_token is not a string"},
           Case{R"({"access_token":"x","expiry":5})", "token field expiry is not a string"},
           Case{R"({"access_token":"x","expiry":"yesterday"})", "expiry is not an RFC 3339 date-time"},
           Case{R"({"access_token":"secret","expiry":"2024-13-01T00:00:00Z"})", "expiry is not an RFC 3339 date-time"},
       }) {
    auto t = FromJSON(c.json);
    ASSERT_FALSE(t) << c.json;
    EXPECT_EQ(t.error().Text(), c.error) << c.json;
  }
}

TEST(TokenTime, ParsesAndRejects) {
  struct Case {
    const char* text;
    bool ok;
    int64_t unix = 0;
    int64_t nanos = 0;
  };
  for (auto c : {
           Case{"1970-01-01T00:00:00Z", true, 0},
           Case{"1970-01-01t00:00:00z", true, 0},
           Case{"2000-02-29T23:59:59.999999999Z", true, 951868799, 999999999},
           Case{"2000-01-01T00:00:00.1234567891234Z", true, 946684800, 123456789},
           Case{"2000-01-01T05:30:00+05:30", true, 946684800},
           Case{"1999-12-31T23:00:00-01:00", true, 946684800},
           Case{"2001-02-29T00:00:00Z", false},
           Case{"2000-01-01T24:00:00Z", false},
           Case{"2000-01-01T00:00:60Z", false},
           Case{"2000-01-01T00:00:00", false},
           Case{"2000-01-01T00:00:00.Z", false},
           Case{"2000-01-01T00:00:00+0100", false},
           Case{"2000-01-01T00:00:00Zjunk", false},
           Case{"2000-01-01 00:00:00Z", false},
           Case{"", false},
       }) {
    auto t = ParseTime(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (t && c.ok) {
      EXPECT_EQ(*t, std::optional<Time>{At(c.unix, c.nanos)}) << c.text;
    }
  }
  // The zero time in another zone is still the zero time; far dates clamp.
  EXPECT_EQ(*ParseTime("0001-01-01T01:00:00+01:00"), std::nullopt);
  EXPECT_EQ(*ParseTime("9999-12-31T23:59:59Z"), std::optional<Time>{LatestTime()});
  EXPECT_EQ(*ParseTime("0001-01-01T00:00:01Z"), std::optional<Time>{EarliestTime()});
  EXPECT_EQ(FormatTime(LatestTime()), "2262-04-11T23:47:15Z");
  EXPECT_EQ(FormatTime(EarliestTime()), "1677-09-21T00:12:45Z");
  EXPECT_EQ(FormatTime(Time::min()), "1677-09-21T00:12:45Z");
  EXPECT_EQ(FormatTime(Time::max()), "2262-04-11T23:47:15Z");
}

TEST(TokenTime, Formats) {
  EXPECT_EQ(FormatTime(std::nullopt), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatTime(At(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatTime(At(-1)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(FormatTime(At(951868799, 120000000)), "2000-02-29T23:59:59.12Z");
}

TEST(Token, TypeAndExpiry) {
  for (auto [in, out] :
       {std::pair{"", "Bearer"}, {"BEARER", "Bearer"}, {"Mac", "MAC"}, {"basic", "Basic"}, {"DPoP", "DPoP"}})
    EXPECT_EQ(Token{.token_type = in}.Type(), out);
  Time now = At(1000);
  EXPECT_FALSE(Token{.access_token = "a"}.Expired(now));
  EXPECT_TRUE((Token{.access_token = "a", .expiry = At(1009)}.Expired(now)));
  EXPECT_FALSE((Token{.access_token = "a", .expiry = At(1011)}.Expired(now)));
  EXPECT_FALSE((Token{.expiry = At(2000)}.Valid(now)));
  EXPECT_TRUE((Token{.access_token = "a", .expiry = At(2000)}.Valid(now)));
}

}  // namespace
}  // namespace vx::oauth2
