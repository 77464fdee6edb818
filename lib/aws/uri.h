// URL pieces as AWS signing needs them: RFC 3986 encoding with the
// unreserved set A-Z a-z 0-9 - _ . ~ and a small absolute-URL parser.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace vx::aws {

// Percent-encodes every byte outside the unreserved set; "/" stays as it
// is unless encode_slash.
std::string UriEncode(std::string_view s, bool encode_slash = true);
// Decodes %XX escapes ("+" stays "+"); a malformed escape is kept verbatim.
std::string UriDecode(std::string_view s);

struct Url {
  std::string scheme{};  // "https"
  std::string host{};    // without brackets for IPv6
  int port = 0;        // 0: the scheme's default
  std::string path{};    // as sent, already encoded; at least "/"
  std::string query{};   // raw, without "?"

  // "host" or "host:port" as the Host header carries it (default port left out).
  std::string Authority() const;
  std::string String() const;
  bool IsIpAddress() const;
};

// Parses "scheme://host[:port][/path][?query]". Fragments are dropped.
Result<Url> ParseUrl(std::string_view text);

// Query string pairs, decoded.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);
// Builds "k=v&k2=v2" with every key and value UriEncode'd, in the given order.
std::string BuildQuery(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace vx::aws
