// What the health endpoints answer, and the listen address they take.
#include <charconv>

#include "worker/health/health_server.h"
#include "worker/metrics/prometheus_text.h"

namespace vx::worker::health {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

HealthAnswer Plain(int status, std::string body) {
  return HealthAnswer{status, std::string(kPlainText), std::move(body), {}};
}

HealthAnswer FromStatus(const Status& st) { return st ? Plain(200, "ok") : Plain(503, st.error().Text()); }

}  // namespace

HealthAnswer AnswerHealthRequest(std::string_view method, std::string_view target, const HealthEndpoints& endpoints) {
  const std::string_view path = target.substr(0, target.find('?'));
  enum class Endpoint { Live, Ready, Metrics };
  Endpoint which;
  if (path == "/healthz") which = Endpoint::Live;
  else if (path == "/readyz") which = Endpoint::Ready;
  else if (path == "/metrics") which = Endpoint::Metrics;
  else return Plain(404, "404 page not found");
  if (method != "GET" && method != "HEAD") {
    HealthAnswer a = Plain(405, "method not allowed");
    a.allow = "GET, HEAD";
    return a;
  }
  switch (which) {
    case Endpoint::Live: return FromStatus(endpoints.live());
    case Endpoint::Ready: {
      HealthAnswer a = FromStatus(endpoints.ready());
      if (a.status == 200 && endpoints.ready_detail) {
        std::string detail = endpoints.ready_detail();
        if (!detail.empty()) a.body += "\n" + detail;
      }
      return a;
    }
    case Endpoint::Metrics: break;
  }
  return HealthAnswer{200, std::string(metrics::kTextContentType), endpoints.metrics(), {}};
}

Result<HealthAddress> ParseHealthAddress(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return Fail("invalid health address \"" + std::string(text) + "\": " + std::string(why) +
                " (want host:port, or :port for every interface)");
  };
  HealthAddress out;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return bad("unclosed or portless IPv6 address");
    out.host = std::string(text.substr(1, close - 1));
    if (out.host.empty()) return bad("empty IPv6 address");
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port");
    out.host = std::string(text.substr(0, colon));
    if (out.host.find(':') != std::string::npos) return bad("an IPv6 address goes in brackets");
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535)
    return bad("the port must be a number from 0 to 65535");
  out.port = static_cast<uint16_t>(value);
  return out;
}

}  // namespace vx::worker::health
