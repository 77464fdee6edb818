// The OAuth 2.0 token record and the token-source interface.
//
// The JSON form is the one common OAuth 2.0 client libraries persist:
//   {"access_token":"…","token_type":"Bearer","refresh_token":"…",
//    "expiry":"2025-01-02T03:04:05.123456789Z"}
// token_type and refresh_token are left out when empty; expiry is always
// written, as "0001-01-01T00:00:00Z" (the zero time) when there is none.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace vx::oauth2 {

using Time = std::chrono::system_clock::time_point;

// A token counts as expired this long before its expiry time, so that it is
// not sent just as it runs out.
inline constexpr std::chrono::seconds kExpiryDelta{10};

struct Token {
  std::string access_token{};
  std::string token_type{};
  std::string refresh_token{};
  // When the access token expires; none means it never does (written as the
  // zero time of year 1).
  std::optional<Time> expiry{};
  // Further string fields of a token endpoint's answer, such as "id_token".
  // Never written to the JSON form.
  std::map<std::string, std::string> extra{};

  // The type as sent in the Authorization header: "Bearer" for an empty or
  // any-case "bearer" type, "MAC" and "Basic" likewise, others unchanged.
  std::string Type() const;
  // True when the expiry lies within kExpiryDelta of now or before it.
  // A token without expiry never expires.
  bool Expired(Time now) const;
  // A non-empty access token that has not expired.
  bool Valid(Time now) const { return !access_token.empty() && !Expired(now); }
  // Looks up a field of `extra` ("" when absent).
  std::string Extra(const std::string& key) const;

  bool operator==(const Token&) const = default;
};

// Encodes the four stored fields as one-line JSON.
std::string ToJSON(const Token& t);
// Decodes the JSON form. Unknown keys are ignored, null reads as empty;
// a wrong type or a malformed time is an error. Error texts never quote the
// input, which holds secrets.
Result<Token> FromJSON(std::string_view json);

// RFC 3339 with nanoseconds and trailing zeros of the fraction dropped, in UTC
// ("2025-01-02T03:04:05.5Z"); none is "0001-01-01T00:00:00Z".
std::string FormatTime(const std::optional<Time>& t);
// Parses RFC 3339 date-times with any zone offset and up to nine fractional
// digits (more are truncated). The zero time of year 1 reads as none; times
// outside what Time can hold are clamped to its range.
Result<std::optional<Time>> ParseTime(std::string_view text);
// The clamping bounds of ParseTime (years 1677 and 2262).
Time EarliestTime();
Time LatestTime();

// Anything that hands out tokens: a store, a cache, a refreshing source.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<vx::oauth2::Token> Token() = 0;
};

}  // namespace vx::oauth2
