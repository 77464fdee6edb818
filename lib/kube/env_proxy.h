// The proxy that the environment names for a server, as Kubernetes clients
// read it: HTTPS_PROXY (https) or HTTP_PROXY (http), upper or lower case,
// unless NO_PROXY covers the host; loopback hosts never go through a proxy.
#pragma once

#include <functional>
#include <string>

#include "lib/kube/url.h"

namespace vx::kube {

// "" when the server is reached directly. A value without a scheme is taken
// as http://.
std::string ProxyFromEnvironment(const vx::http::URL& server,
                                 const std::function<std::string(const char*)>& getenv = {});

// True when a NO_PROXY list (comma-separated names, ".domain" suffixes, IPs,
// CIDR blocks, "*", each optionally with ":port") covers host:port.
bool NoProxyMatches(const std::string& no_proxy, const std::string& host, const std::string& port);

}  // namespace vx::kube
