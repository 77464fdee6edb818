#include "lib/aws/http.h"

namespace vx::aws {

bool IsLocalFailure(const Error& e) {
  for (const Error* p = &e; p; p = p->Cause())
    if (p->As<LocalFailure>()) return true;
  return false;
}

Error MarkLocal(Error e) { return e.WithPayload(std::make_shared<LocalFailure>()); }

std::string ReasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::shared_ptr<http::Doer> NewDefaultTransport(const std::string& ca_file) {
  http::ClientOptions o;
  o.follow_redirects = false;
  o.ca_file = ca_file;
  return std::make_shared<http::Client>(o);
}

}  // namespace vx::aws
