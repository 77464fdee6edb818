// The HTTP proxy the worker's relay connection goes through: the one that
// HTTPS_PROXY / https_proxy / ALL_PROXY name, unless NO_PROXY / no_proxy
// exempts the relay's host, by the same rules as the worker's REST and
// Connect calls.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/http/proxy_env.h"
#include "lib/p2p/proxy_config.h"

namespace vx::worker {

// A proxy URL as libcurl takes it: [scheme://][user[:password]@]host[:port][/...];
// no scheme means http; only http and https proxies can tunnel the relay
// connection. The port defaults to 1080 for http (libcurl's default) and 443
// for https.
Result<p2p::HttpProxy> ParseProxyURL(const std::string& text);

p2p::ProxyChooser RelayProxyChooser(http::EnvLookup env);

}  // namespace vx::worker
