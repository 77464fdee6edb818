// The few URL operations the API server client and the reverse proxy need.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace vx::kube {

struct URL {
  std::string scheme;  // "https" or "http"
  std::string host;    // without IPv6 brackets
  std::string port;    // always set: explicit or the scheme's default
  std::string path;    // as written, may be empty
  std::string query;   // without "?"
  bool host_is_ip = false;
  // host[:port] as written in a Host header or CONNECT line.
  std::string Authority() const;
};

// Parses an absolute http(s) URL. A bare host[:port] is taken as https, as
// Kubernetes configurations allow.
Result<URL> ParseURL(const std::string& text);

// Joins the target's path in front of the request's, with exactly one slash
// between them ("/base/" + "/api" is "/base/api", "" + "/api" is "/api").
std::string JoinPath(std::string_view target_path, std::string_view request_path);
// The target's query, then the request's, joined by "&" when both exist.
std::string JoinQuery(std::string_view target_query, std::string_view request_query);

// Splits a request target (origin form "/p?q" or absolute form
// "http://h/p?q") into path and query.
void SplitRequestTarget(std::string_view target, std::string* path, std::string* query);

}  // namespace vx::kube
