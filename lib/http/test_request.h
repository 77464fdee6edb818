// A request in one call, for the client and server tests.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "lib/http/client.h"

namespace vx::http {

inline Request R(std::string method, std::string url, std::chrono::milliseconds timeout = {}) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = timeout;
  return r;
}

}  // namespace vx::http
