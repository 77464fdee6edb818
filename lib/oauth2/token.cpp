#include "lib/oauth2/token.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "lib/base/rfc3339.h"
#include "lib/base/text.h"
#include "lib/base/timefmt.h"
#include "lib/json/record.h"

namespace vx::oauth2 {

namespace {

using namespace std::chrono;

// Seconds from 1970 of the first instant of year 1 (the zero time).
constexpr int64_t kZeroTimeUnix = -62135596800;
// Time holds about 292 years either side of 1970.
constexpr int64_t kMaxSecs = std::numeric_limits<int64_t>::max() / 1000000000 - 1;

}  // namespace

Time LatestTime() { return Time{} + duration_cast<Time::duration>(seconds{kMaxSecs}); }
Time EarliestTime() { return Time{} - duration_cast<Time::duration>(seconds{kMaxSecs}); }

std::string Token::Type() const {
  std::string l = ToLower(token_type);
  if (l.empty() || l == "bearer") return "Bearer";
  if (l == "mac") return "MAC";
  if (l == "basic") return "Basic";
  return token_type;
}

bool Token::Expired(Time now) const {
  if (!expiry) return false;
  return *expiry - kExpiryDelta < now;
}

std::string Token::Extra(const std::string& key) const {
  auto it = extra.find(key);
  return it == extra.end() ? std::string() : it->second;
}

std::string FormatTime(const std::optional<Time>& t) {
  if (!t) return "0001-01-01T00:00:00Z";
  // Calendar arithmetic in seconds: in nanoseconds the day boundaries near
  // the ends of the range overflow.
  auto tp = std::clamp(time_point_cast<nanoseconds>(*t), EarliestTime(), LatestTime());
  auto whole = floor<seconds>(tp);
  int64_t nanos = (tp - whole).count();
  auto day = floor<days>(whole);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{whole - sys_seconds{day}};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  return out + FractionText(nanos) + "Z";
}

Result<std::optional<Time>> ParseTime(std::string_view s) {
  auto t = ParseRFC3339(s);
  if (!t) return Fail("expiry is not an RFC 3339 date-time");
  if (t->seconds == kZeroTimeUnix && t->nanos == 0) return std::optional<Time>{};
  if (t->seconds > kMaxSecs) return std::optional<Time>{LatestTime()};
  if (t->seconds < -kMaxSecs) return std::optional<Time>{EarliestTime()};
  return std::optional<Time>{Time{} + duration_cast<Time::duration>(seconds{t->seconds} + nanoseconds{t->nanos})};
}

namespace {

// The stored form: the four fields, the expiry as its text.
struct StoredToken {
  std::string access_token, token_type, refresh_token;
  std::optional<std::string> expiry;
};
constexpr auto FieldsOf(const StoredToken*) {
  using json::Field;
  return std::tuple{Field("access_token", &StoredToken::access_token),
                    Field("token_type", &StoredToken::token_type, json::kOmitEmpty),
                    Field("refresh_token", &StoredToken::refresh_token, json::kOmitEmpty),
                    Field("expiry", &StoredToken::expiry)};
}

}  // namespace

std::string ToJSON(const Token& t) {
  // Invalid UTF-8 cannot come from a token endpoint's JSON; the codec
  // replaces it rather than failing, so a token can always be stored.
  return json::Encode(StoredToken{t.access_token, t.token_type, t.refresh_token, FormatTime(t.expiry)});
}

Result<Token> FromJSON(std::string_view text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own message quotes the input; give only the position.
    return Fail(fmt::format("token data is not valid JSON (error at byte {})", e.byte));
  } catch (const std::exception&) {
    return Fail("token data is not valid JSON (a number is out of range)");
  }
  if (!j.is_object()) return Fail("token data is not a JSON object");
  StoredToken s;
  if (auto e = json::DecodeInto(j, s)) return Fail(fmt::format("token field {} is not a string", e->path));
  Token t;
  t.access_token = std::move(s.access_token);
  t.token_type = std::move(s.token_type);
  t.refresh_token = std::move(s.refresh_token);
  if (s.expiry) {
    auto tm = ParseTime(*s.expiry);
    if (!tm) return Fail(tm.error());
    t.expiry = *tm;
  }
  return t;
}

}  // namespace vx::oauth2
