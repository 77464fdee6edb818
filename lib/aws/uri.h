// AWS's URI encoding rules: RFC 3986 with the unreserved set
// A-Z a-z 0-9 - _ . ~, and query strings built and read with them. URLs
// themselves are lib/http's (http::URL).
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

// Query string pairs, decoded.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);
// Builds "k=v&k2=v2" with every key and value UriEncode'd, in the given order.
std::string BuildQuery(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace vx::aws
