// The few URL operations the API server client and the reverse proxy need,
// on lib/http's URL.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/http/url.h"

namespace vx::kube {

// Parses an absolute http(s) URL of an API server or proxy. A bare
// host[:port] is taken as https, as Kubernetes configurations allow. User
// information is refused; the port is always set (explicit or the scheme's
// default), so HostPort() is host:port as written in a Host header or
// CONNECT line. The fragment is parsed but never used.
Result<vx::http::URL> ParseServerURL(const std::string& text);

// Joins the target's path in front of the request's, with exactly one slash
// between them ("/base/" + "/api" is "/base/api", "" + "/api" is "/api").
std::string JoinPath(std::string_view target_path, std::string_view request_path);
// The target's query, then the request's, joined by "&" when both exist.
std::string JoinQuery(std::string_view target_query, std::string_view request_query);

// Splits a request target (origin form "/p?q" or absolute form
// "http://h/p?q") into path and query.
void SplitRequestTarget(std::string_view target, std::string* path, std::string* query);

}  // namespace vx::kube
