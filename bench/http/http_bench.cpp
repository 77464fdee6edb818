// Sequential requests through lib/http: against Node's HTTP/2 server over
// TLS (one reused connection) and over plain TCP (a fresh connection per
// request, see lib/http/client.cpp), and against the small local HTTP/1.1
// server. Prints requests per second for each.
//   vx_http_bench <h2c base URL> <TLS base URL> <CA file>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "lib/http/client.h"
#include "lib/http/server.h"

using namespace vx;

static void Measure(const char* name, http::Client& c, const std::string& url, int n) {
  auto start = std::chrono::steady_clock::now();
  int ok = 0;
  for (int i = 0; i < n; ++i) {
    http::Request r;
    r.url = url;
    auto resp = c.Do(Context::Background(), std::move(r));
    if (resp && resp->status == 200) ++ok;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-40s %6d requests  %8.0f req/s  %6.3f ms/req  (%d ok)\n", name, n, n / secs, secs * 1000 / n, ok);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <h2c url> <tls url> <ca file>\n", argv[0]);
    return 2;
  }
  const int n = 500;
  http::ClientOptions tls;
  tls.ca_file = argv[3];
  http::Client tls_client(tls);
  Measure("HTTP/2 over TLS, reused connection", tls_client, std::string(argv[2]) + "/x", n);
  http::ClientOptions h2c;
  h2c.version = http::Version::Http2PriorKnowledge;
  http::Client h2c_client(h2c);
  Measure("HTTP/2 prior knowledge, fresh connections", h2c_client, std::string(argv[1]) + "/x", n);

  http::Server server([](const http::ServerRequest&, http::ServerResponse& w) { w.Text(200, "ok"); });
  if (!server.Listen({"127.0.0.1:0"})) return 1;
  std::thread t([&] { (void)server.Serve(); });
  http::Client plain;
  Measure("HTTP/1.1 to the local server (close)", plain, "http://" + server.Addresses().at(0) + "/x", n);
  (void)server.Shutdown(Context::Background());
  t.join();
  return 0;
}
