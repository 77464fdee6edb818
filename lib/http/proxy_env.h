// Which forward proxy a request should go through, read from the
// environment by the rules libcurl applies to every call of http::Client,
// so that the worker's own connections (the libp2p dial) follow the same
// settings as its REST and Connect calls.
//
//   https_proxy, then HTTPS_PROXY (for http: only http_proxy), then
//   all_proxy, then ALL_PROXY: the first one set and not empty names the
//   proxy. no_proxy, else NO_PROXY (the first not empty): hosts reached
//   directly (see NoProxyMatches).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vx::http {

// Looks up one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup ProcessEnv();

// The proxy URL (as written in the variable) for a connection to host with
// the URL scheme ("https", "http"), or nullopt for a direct connection.
// host is a name or an IP address, IPv6 without brackets.
std::optional<std::string> ProxyFromEnv(std::string_view scheme, std::string_view host, const EnvLookup& env);

// Whether a no_proxy list exempts host: "*" alone exempts every host; the
// entries are separated by commas or blanks; a name matches itself and its
// subdomains (a leading or trailing dot of the entry is ignored, case does
// not matter); an IPv4 address matches an entry address with an optional
// /bits prefix length; an IPv6 address is compared as text.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host);

}  // namespace vx::http
