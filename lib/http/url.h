// URL helpers shared by the REST, OAuth and registry clients.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace vx::http {

// Percent-encodes a value as one path segment: "/", "?", ";", "," and
// everything outside the unreserved set and "$&+:=@" is escaped. The
// segments "." and ".." are escaped too, so a value can never climb out of
// the path it is put in.
std::string PathEscape(std::string_view s);
// Form encoding of a query value: blanks become "+", the rest as PathEscape
// but with every reserved character escaped.
std::string QueryEscape(std::string_view s);
// Decodes %XX escapes (and "+" as a blank when plus_is_space).
Result<std::string> Unescape(std::string_view s, bool plus_is_space);

// Ordered name/value pairs; Encode sorts by name like form encoders do.
class Values {
 public:
  void Add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
  void Set(const std::string& name, std::string value);
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }
  // "a=1&b=2", sorted by name (stable for repeated names).
  std::string Encode() const;
  // Parses "a=1&b=2" (form encoding).
  static Result<Values> Parse(std::string_view query);

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// The parts of an absolute URL that the program needs.
struct URL {
  std::string scheme{};     // lower case
  std::string host{};       // without brackets for IPv6
  std::string port{};       // "" when not given
  std::string path{};       // escaped form as written, "" or starting with "/"
  std::string raw_query{};  // without "?"
  std::string fragment{};

  std::string HostPort() const;  // host[:port] (brackets for IPv6)
  // host[:port] as a Host header carries it: the port left out when it is
  // not given or the scheme's default (80 for http, 443 for https).
  std::string HostHeader() const;
  std::string String() const;
};
Result<URL> ParseURL(std::string_view s);

// s with the user information of its authority ("user:password@") shown as
// "xxxxx@", for every URL that is logged, printed or put in an error text;
// anything else about s, even when it does not parse, is left as it is.
std::string RedactURL(std::string_view s);

// Whether a host (without brackets) is an IPv4 or IPv6 address rather than
// a name.
bool IsIPLiteral(const std::string& host);

// Adds a trailing "/" when missing.
std::string WithTrailingSlash(std::string s);
// Resolves "./<path>" against a base that ends in "/": base "https://h/api/"
// and path "/v1/org" give "https://h/api/v1/org".
std::string JoinBasePath(const std::string& base_with_slash, std::string_view path);

}  // namespace vx::http
