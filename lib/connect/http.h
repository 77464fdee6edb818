// The small HTTP surface the Connect client needs: one POST with headers and
// a body, answered with a status, the content type and the body.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace vx::connect {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  Headers headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string content_type;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request; cancelled when ctx is done. Only transport failures
  // are errors: any HTTP status is a response.
  virtual Result<HttpResponse> Post(const Context& ctx, HttpRequest req) = 0;
};

// libcurl client. h2c: HTTP/2 with prior knowledge over plain TCP (for
// "http" URLs); otherwise curl's default, HTTPS with the system trust store.
std::shared_ptr<HttpClient> NewHttpClient(bool h2c);

}  // namespace vx::connect
