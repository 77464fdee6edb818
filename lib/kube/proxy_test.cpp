// The reverse proxy against a small in-process upstream server, with the
// relay side on in-memory stream pairs.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <future>

#include "lib/kube/proxy.h"
#include "lib/io/memory_stream.h"

namespace vx::kube {
namespace {

using tcp = asio::ip::tcp;
using boost::system::error_code;

// Answers upgrades with 101 and echoes; /base/watch with an endless chunked
// stream; anything else with a small keep-alive response. Records every
// request header.
class Upstream {
 public:
  explicit Upstream(asio::io_context& ioc) : acceptor_(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(ioc, Accept(), asio::detached);
  }
  std::string URL(const std::string& path = "/base") const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  std::vector<std::string> requests;
  int accepted = 0;
  int closed = 0;

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      error_code ec;
      auto sock = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ++accepted;
      asio::co_spawn(acceptor_.get_executor(), Serve(std::move(sock)), asio::detached);
    }
  }
  asio::awaitable<void> Serve(tcp::socket s) {
    std::string buf;
    for (;;) {
      error_code ec;
      size_t n = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n",
                                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      std::string head = buf.substr(0, n);
      buf.erase(0, n);
      requests.push_back(head);
      if (head.find("\r\nUpgrade: ") != std::string::npos) {
        co_await Write(s, "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: SPDY/3.1\r\n\r\n");
        if (!buf.empty()) co_await Write(s, buf);
        char data[4096];
        for (;;) {
          size_t got = co_await s.async_read_some(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
          co_await Write(s, std::string(data, got));
        }
      }
      if (head.rfind("GET /base/watch", 0) == 0) {
        co_await Write(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
        asio::steady_timer t(s.get_executor());
        for (;;) {
          if (!co_await Write(s, "6\r\nevent\n\r\n")) co_return;
          t.expires_after(std::chrono::milliseconds(20));
          co_await t.async_wait(asio::use_awaitable);
        }
      }
      if (head.rfind("HEAD ", 0) == 0) {
        co_await Write(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
        continue;
      }
      if (head.rfind("GET /base/closeafter", 0) == 0) {
        // Closes without announcing it: the connection looks reusable.
        co_await Write(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        s.close();
        ++closed;
        co_return;
      }
      if (head.rfind("POST ", 0) == 0 && head.find("Content-Length: 3") != std::string::npos) {
        char body[3];
        size_t have = std::min<size_t>(buf.size(), 3);
        std::copy_n(buf.begin(), have, body);
        buf.erase(0, have);
        if (have < 3)
          co_await asio::async_read(s, asio::buffer(body + have, 3 - have),
                                    asio::redirect_error(asio::use_awaitable, ec));
        co_await Write(s, "HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\n" + std::string(body, 3));
        continue;
      }
      if (head.rfind("GET /base/nocontent", 0) == 0) {
        co_await Write(s, "HTTP/1.1 204 No Content\r\n\r\n");
        continue;
      }
      co_await Write(s,
                     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Upstream: yes\r\nConnection: keep-alive, X-Hop\r\n"
                     "X-Hop: drop\r\n\r\nok");
    }
  }
  static asio::awaitable<bool> Write(tcp::socket& s, std::string text) {
    error_code ec;
    co_await asio::async_write(s, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  tcp::acceptor acceptor_;
};

// Runs a coroutine on the io_context until it finishes.
template <class T>
T RunCo(asio::io_context& ioc, asio::awaitable<T> a) {
  std::promise<T> done;
  auto fut = done.get_future();
  asio::co_spawn(ioc, std::move(a), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    done.set_value(std::move(v));
  });
  while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (ioc.run_one_for(std::chrono::seconds(10)) == 0) throw std::runtime_error("test timed out");
  }
  return fut.get();
}

asio::awaitable<std::string> ReadUntil(io::ByteStream& s, std::string marker, size_t extra = 0) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto pos = out.find(marker);
    if (pos != std::string::npos && out.size() >= pos + marker.size() + extra) co_return out;
    auto n = co_await s.ReadSome(asio::buffer(buf));
    if (!n || *n == 0) co_return out + "<EOF>";
    out.append(buf, *n);
  }
}

struct Fixture : ::testing::Test {
  asio::io_context ioc;
  Upstream up{ioc};

  // A proxy server serving the second end of a new stream pair; returns the first end.
  std::shared_ptr<io::ByteStream> Connect(std::shared_ptr<ProxyServer> server) {
    auto [client, srv] = io::MakeMemoryPair(ioc.get_executor());
    asio::co_spawn(ioc, server->ServeConn(StreamConn(srv)), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    return client;
  }
  std::shared_ptr<ProxyServer> Server(std::function<Result<std::shared_ptr<Transport>>()> transport,
                                      std::optional<vx::Context> base = std::nullopt, const std::string& target = "",
                                      std::shared_ptr<ProxyObserver> observer = nullptr, ProxyOptions opts = {}) {
    opts.target = *ParseServerURL(target.empty() ? up.URL() : target);
    opts.transport = std::move(transport);
    opts.base_ctx = base;
    opts.observer = std::move(observer);
    return std::make_shared<ProxyServer>(ioc.get_executor(), opts);
  }
  std::function<Result<std::shared_ptr<Transport>>()> WithToken(const std::string& target = "") {
    Config cfg;
    cfg.host = target.empty() ? up.URL() : target;
    cfg.bearer_token = "sekret";
    auto t = *Transport::ForConfig(cfg);
    return [t]() -> Result<std::shared_ptr<Transport>> { return t; };
  }
  std::function<Result<std::shared_ptr<Transport>>()> TLSOnly() {
    auto tls = *TLSConfig::Create({});
    return [this, tls] { return Transport::ForTLS(up.URL(), tls); };
  }
};

bool Has(const std::string& head, const std::string& line) {
  return head.find("\r\n" + line + "\r\n") != std::string::npos;
}
bool HasName(const std::string& head, const std::string& name) {
  return head.find("\r\n" + name + ":") != std::string::npos;
}

TEST_F(Fixture, RewritesTargetFiltersHopByHopAndAddsCredentials) {
  auto server = Server(WithToken());
  auto s = Connect(server);
  RunCo(ioc, [&]() -> asio::awaitable<int> {
    std::string req =
        "GET /api/v1/x?a=1 HTTP/1.1\r\nHost: relay\r\nConnection: keep-alive, X-Drop\r\nX-Drop: 1\r\n"
        "Keep-Alive: 300\r\nProxy-Authorization: Basic cA==\r\nTE: trailers\r\nImpersonate-User: alice\r\n"
        "Impersonate-Group: a\r\nImpersonate-Group: b\r\n\r\n";
    co_await s->Write(asio::buffer(req));
    std::string res = co_await ReadUntil(*s, "\r\n\r\n", 2);
    EXPECT_EQ(res.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << res;
    EXPECT_TRUE(Has(res, "X-Upstream: yes")) << res;
    EXPECT_FALSE(HasName(res, "X-Hop")) << res;
    EXPECT_EQ(res.substr(res.size() - 2), "ok");
    // The same stream carries the next request; its own Authorization stays.
    std::string again = "GET /version HTTP/1.1\r\nHost: relay\r\nAuthorization: Bearer mine\r\n\r\n";
    co_await s->Write(asio::buffer(again));
    res = co_await ReadUntil(*s, "\r\n\r\n", 2);
    EXPECT_EQ(res.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << res;
    co_return 0;
  }());
  ASSERT_EQ(up.requests.size(), 2u);
  const std::string& first = up.requests[0];
  EXPECT_EQ(first.rfind("GET /base/api/v1/x?a=1 HTTP/1.1\r\n", 0), 0u) << first;
  EXPECT_TRUE(Has(first, "Host: relay")) << first;
  EXPECT_TRUE(Has(first, "Authorization: Bearer sekret")) << first;
  EXPECT_TRUE(Has(first, "Impersonate-User: alice")) << first;
  EXPECT_TRUE(Has(first, "Impersonate-Group: a") && Has(first, "Impersonate-Group: b")) << first;
  for (const char* gone : {"X-Drop", "Keep-Alive", "Proxy-Authorization", "TE", "Connection"})
    EXPECT_FALSE(HasName(first, gone)) << gone << " in " << first;
  EXPECT_EQ(up.requests[1].rfind("GET /base/version HTTP/1.1\r\n", 0), 0u);
  EXPECT_TRUE(Has(up.requests[1], "Authorization: Bearer mine"));
  EXPECT_FALSE(Has(up.requests[1], "Authorization: Bearer sekret"));
}

// A request without Host gets the target's: IPv6 in brackets, the port only
// when it is not the scheme's default. The transport still reaches the
// loopback upstream; only the target's name is sent.
TEST_F(Fixture, MissingHostIsTheTargets) {
  struct Case {
    std::string target, host;
  } cases[] = {
      {"https://kube.example.com/base", "kube.example.com"},
      {"https://kube.example.com:443/base", "kube.example.com"},
      {"https://kube.example.com:8443/base", "kube.example.com:8443"},
      {"https://kube.example.com:80/base", "kube.example.com:80"},
      {"http://kube.example.com/base", "kube.example.com"},
      {"http://kube.example.com:80/base", "kube.example.com"},
      {"http://kube.example.com:443/base", "kube.example.com:443"},
      {"kube.example.com:6443/base", "kube.example.com:6443"},
      {"HTTPS://Kube.Example.COM/base", "Kube.Example.COM"},
      {"https://10.0.0.1:0443/base", "10.0.0.1:0443"},
      {"https://[fd00::1]/base", "[fd00::1]"},
      {"https://[fd00::1]:443/base", "[fd00::1]"},
      {"https://[fd00::1]:6443/base", "[fd00::1]:6443"},
      {"http://[::1]:80/base", "[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    up.requests.clear();
    auto s = Connect(Server(WithToken(), std::nullopt, c.target));
    RunCo(ioc, [&]() -> asio::awaitable<int> {
      std::string req = "GET /api HTTP/1.1\r\n\r\n";
      co_await s->Write(asio::buffer(req));
      co_await ReadUntil(*s, "\r\n\r\n", 2);
      co_return 0;
    }());
    ASSERT_EQ(up.requests.size(), 1u);
    EXPECT_TRUE(Has(up.requests[0], "Host: " + c.host)) << up.requests[0];
  }
}

TEST_F(Fixture, TLSOnlyTransportAddsNoCredentials) {
  auto s = Connect(Server(TLSOnly()));
  RunCo(ioc, [&]() -> asio::awaitable<int> {
    std::string req = "GET /api HTTP/1.1\r\nHost: relay\r\n\r\n";
    co_await s->Write(asio::buffer(req));
    co_await ReadUntil(*s, "\r\n\r\n", 2);
    co_return 0;
  }());
  ASSERT_EQ(up.requests.size(), 1u);
  EXPECT_FALSE(HasName(up.requests[0], "Authorization")) << up.requests[0];
}

asio::awaitable<std::string> Upgrade(io::ByteStream& s) {
  std::string req =
      "POST /api/v1/namespaces/a/pods/p/exec HTTP/1.1\r\nHost: relay\r\nConnection: Upgrade\r\nUpgrade: SPDY/3.1\r\n"
      "X-Stream-Protocol-Version: v4.channel.k8s.io\r\n\r\nearly";
  co_await s.Write(asio::buffer(req));
  co_return co_await ReadUntil(s, "\r\n\r\n", 5);
}

TEST_F(Fixture, UpgradeIsSplicedAndCutByTheBaseContextWhileAWatchGoesOn) {
  vx::Context serving = vx::Context::Background().WithCancel();
  auto spdy = Server(TLSOnly(), serving);
  auto http = Server(WithToken());
  auto exec = Connect(spdy);
  auto watch = Connect(http);
  RunCo(ioc, [&]() -> asio::awaitable<int> {
    std::string head = co_await Upgrade(*exec);
    EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
    EXPECT_TRUE(Has(head, "Upgrade: SPDY/3.1") && Has(head, "Connection: Upgrade")) << head;
    EXPECT_EQ(head.substr(head.size() - 5), "early");  // bytes behind the request header
    std::string big(300000, 'x');
    co_await exec->Write(asio::buffer(big));
    std::string echoed = co_await ReadUntil(*exec, std::string(300000, 'x'));
    EXPECT_EQ(echoed.size(), big.size());

    std::string w = "GET /watch?watch=1 HTTP/1.1\r\nHost: relay\r\n\r\n";
    co_await watch->Write(asio::buffer(w));
    std::string first = co_await ReadUntil(*watch, "event\n");
    EXPECT_TRUE(Has(first, "Transfer-Encoding: chunked")) << first;

    serving.Cancel();
    std::string after = co_await ReadUntil(*exec, "never");
    EXPECT_EQ(after, "<EOF>");
    // The watch, served without the serving context, keeps streaming.
    std::string more = co_await ReadUntil(*watch, "event\n\r\n6\r\nevent\n\r\n6\r\nevent\n");
    EXPECT_EQ(more.find("<EOF>"), std::string::npos);
    co_return 0;
  }());
  // Later requests of the cancelled server are refused.
  auto late = Connect(spdy);
  std::string res = RunCo(ioc, [&]() -> asio::awaitable<std::string> {
    std::string req = "GET /api HTTP/1.1\r\nHost: relay\r\n\r\n";
    co_await late->Write(asio::buffer(req));
    co_return co_await ReadUntil(*late, "\r\n\r\n");
  }());
  EXPECT_EQ(res.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << res;
  watch->Reset();
}

TEST_F(Fixture, UnreachableUpstreamIs502AndTheConnectionGoesOn) {
  std::string target;
  {
    tcp::acceptor closed(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    target = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  }
  auto s = Connect(Server(WithToken(target), std::nullopt, target));
  RunCo(ioc, [&]() -> asio::awaitable<int> {
    for (int i = 0; i < 2; ++i) {
      std::string req = "GET /api HTTP/1.1\r\nHost: relay\r\n\r\n";
      co_await s->Write(asio::buffer(req));
      std::string res = co_await ReadUntil(*s, "\r\n\r\n");
      EXPECT_EQ(res.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << res;
    }
    co_return 0;
  }());
}

// A request head past 64 KiB is refused before it is buffered further.
TEST_F(Fixture, OversizedRequestHeadIs431) {
  auto s = Connect(Server(WithToken()));
  RunCo(ioc, [&]() -> asio::awaitable<int> {
    std::string req = "GET /api HTTP/1.1\r\nHost: relay\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n";
    co_await s->Write(asio::buffer(req));
    std::string res = co_await ReadUntil(*s, "<never>");
    EXPECT_EQ(res.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << res.substr(0, 200);
    EXPECT_TRUE(res.ends_with("<EOF>"));
    co_return 0;
  }());
}

// Waits up to `ms` for the stream to end (EOF or reset); true when it did.
asio::awaitable<bool> EndsWithin(io::ByteStream& s, int ms) {
  auto ex = co_await asio::this_coro::executor;
  auto ended = std::make_shared<std::optional<bool>>();
  asio::co_spawn(
      ex,
      [&s, ended]() -> asio::awaitable<void> {
        char buf[256];
        for (;;) {
          auto n = co_await s.ReadSome(asio::buffer(buf));
          if (!n || *n == 0) break;
        }
        *ended = true;
      },
      asio::detached);
  for (int i = 0; i < ms / 10 && !ended->has_value(); ++i) {
    asio::steady_timer t(ex, std::chrono::milliseconds(10));
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return ended->has_value();
}

// A head that does not arrive within the read-header deadline ends its
// stream: counted from the start for the first request, from the first
// byte for later ones, so an idle keep-alive stream between requests stays.
TEST_F(Fixture, SlowRequestHeadsEndAtTheReadHeaderDeadline) {
  struct Case {
    const char* name;
    std::string first_request;  // sent and answered first ("" for none)
    std::string then;           // sent next, never finished
    bool cut;
  } cases[] = {
      {"nothing sent", "", "", true},
      {"half a head", "", "GET /api HTTP/1.1\r\nHost: re", true},
      {"idle after a request", "GET /api HTTP/1.1\r\nHost: relay\r\n\r\n", "", false},
      {"half a second head", "GET /api HTTP/1.1\r\nHost: relay\r\n\r\n", "GET /api HTTP/1.1\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyOptions o;
    o.read_header_timeout = std::chrono::milliseconds(200);
    auto s = Connect(Server(WithToken(), std::nullopt, "", nullptr, o));
    RunCo(ioc, [&]() -> asio::awaitable<int> {
      if (!c.first_request.empty()) {
        co_await s->Write(asio::buffer(c.first_request));
        std::string res = co_await ReadUntil(*s, "\r\n\r\n", 2);
        EXPECT_EQ(res.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << res;
      }
      if (!c.then.empty()) co_await s->Write(asio::buffer(c.then));
      EXPECT_EQ(co_await EndsWithin(*s, 1500), c.cut);
      co_return 0;
    }());
  }
}

// Unfinished heads are bounded over all streams: the stream whose head
// would pass the bound is answered 503, the others go on.
TEST_F(Fixture, UnfinishedHeadsAreBoundedOverAllStreams) {
  ProxyOptions o;
  o.max_buffered_heads = 100 * 1024;
  auto server = Server(WithToken(), std::nullopt, "", nullptr, o);
  auto a = Connect(server), b = Connect(server), c = Connect(server);
  RunCo(ioc, [&]() -> asio::awaitable<int> {
    std::string part = "GET /api HTTP/1.1\r\nHost: relay\r\nX-Pad: " + std::string(40 * 1024, 'p');
    co_await a->Write(asio::buffer(part));
    co_await b->Write(asio::buffer(part));
    co_await c->Write(asio::buffer(part));
    std::string refused = co_await ReadUntil(*c, "<never>");
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused.substr(0, 200);
    EXPECT_TRUE(refused.ends_with("<EOF>"));
    co_await a->Write(asio::buffer(std::string("\r\n\r\n")));
    std::string res = co_await ReadUntil(*a, "\r\n\r\n", 2);
    EXPECT_EQ(res.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << res.substr(0, 200);
    // What a finished head held is given back: a new stream's head fits again.
    auto d = Connect(server);
    co_await d->Write(asio::buffer(part + "\r\n\r\n"));
    res = co_await ReadUntil(*d, "\r\n\r\n", 2);
    EXPECT_EQ(res.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << res.substr(0, 200);
    co_return 0;
  }());
}

TEST_F(Fixture, BodilessResponsesKeepTheStreamInStep) {
  auto s = Connect(Server(WithToken()));
  RunCo(ioc, [&]() -> asio::awaitable<int> {
    std::string head = "HEAD /api HTTP/1.1\r\nHost: relay\r\n\r\n";
    co_await s->Write(asio::buffer(head));
    std::string res = co_await ReadUntil(*s, "\r\n\r\n");
    EXPECT_EQ(res.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << res;
    EXPECT_TRUE(Has(res, "Content-Length: 2")) << res;
    std::string none = "GET /nocontent HTTP/1.1\r\nHost: relay\r\n\r\n";
    co_await s->Write(asio::buffer(none));
    res = co_await ReadUntil(*s, "\r\n\r\n");
    EXPECT_EQ(res.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << res;
    std::string get = "GET /api HTTP/1.1\r\nHost: relay\r\n\r\n";
    co_await s->Write(asio::buffer(get));
    res = co_await ReadUntil(*s, "\r\n\r\n", 2);
    EXPECT_EQ(res.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << res;
    EXPECT_EQ(res.substr(res.size() - 2), "ok");
    co_return 0;
  }());
}

struct RecordingObserver : ProxyObserver {
  std::vector<int> answers;
  void Answered(int status) override { answers.push_back(status); }
};

TEST_F(Fixture, ObserverHearsEveryAnswer) {
  auto observer = std::make_shared<RecordingObserver>();
  auto http = Server(WithToken(), std::nullopt, "", observer);
  auto s = Connect(http);
  auto exec = Connect(Server(TLSOnly(), std::nullopt, "", observer));
  std::string closed_target;
  {
    tcp::acceptor closed(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_target = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  }
  auto down = Connect(Server(WithToken(closed_target), std::nullopt, closed_target, observer));
  RunCo(ioc, [&]() -> asio::awaitable<int> {
    std::string get = "GET /api HTTP/1.1\r\nHost: relay\r\n\r\n";
    co_await s->Write(asio::buffer(get));
    co_await ReadUntil(*s, "\r\n\r\n", 2);
    std::string none = "GET /nocontent HTTP/1.1\r\nHost: relay\r\n\r\n";
    co_await s->Write(asio::buffer(none));
    co_await ReadUntil(*s, "\r\n\r\n");
    co_await Upgrade(*exec);
    co_await down->Write(asio::buffer(get));
    co_await ReadUntil(*down, "\r\n\r\n");
    co_return 0;
  }());
  EXPECT_EQ(observer->answers, (std::vector<int>{200, 204, 101, 502}));
  exec->Reset();
}

TEST_F(Fixture, PooledConnectionClosedByTheServerIsNotReused) {
  auto s = Connect(Server(WithToken()));
  RunCo(ioc, [&]() -> asio::awaitable<int> {
    std::string first = "GET /closeafter HTTP/1.1\r\nHost: relay\r\n\r\n";
    co_await s->Write(asio::buffer(first));
    std::string res = co_await ReadUntil(*s, "\r\n\r\n", 2);
    EXPECT_EQ(res.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << res;
    asio::steady_timer t(ioc);
    while (up.closed == 0) {
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
    // A request with a body cannot be retried: it must not go to the dead connection.
    std::string post = "POST /api HTTP/1.1\r\nHost: relay\r\nContent-Length: 3\r\n\r\nabc";
    co_await s->Write(asio::buffer(post));
    res = co_await ReadUntil(*s, "\r\n\r\n", 3);
    EXPECT_EQ(res.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << res;
    EXPECT_EQ(res.substr(res.size() - 3), "abc");
    co_return 0;
  }());
  EXPECT_EQ(up.accepted, 2);
}

TEST_F(Fixture, ChunkedRequestBodyIsStreamedThrough) {
  auto s = Connect(Server(WithToken()));
  RunCo(ioc, [&]() -> asio::awaitable<int> {
    std::string req =
        "POST /api/v1/namespaces HTTP/1.1\r\nHost: relay\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n";
    co_await s->Write(asio::buffer(req));
    std::string res = co_await ReadUntil(*s, "\r\n\r\n", 2);
    EXPECT_EQ(res.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << res;
    co_return 0;
  }());
  // The test upstream does not parse bodies: what follows the header shows up as more "requests".
  std::string all;
  for (const auto& r : up.requests) all += r;
  EXPECT_TRUE(Has(up.requests.at(0), "Transfer-Encoding: chunked")) << all;
  EXPECT_NE(all.find("\r\n\r\n3\r\nabc\r\n0\r\n\r\n"), std::string::npos) << all;
}

}  // namespace
}  // namespace vx::kube

namespace vx::kube {
namespace {

// A proxy in front of the upstream: SOCKS5 (no authentication) or HTTP
// CONNECT; records the target it was asked for and splices.
class FrontProxy {
 public:
  FrontProxy(asio::io_context& ioc, bool socks)
      : socks_(socks), acceptor_(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(ioc, Accept(), asio::detached);
  }
  std::string URL() const {
    return std::string(socks_ ? "socks5" : "http") +
           "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  std::vector<std::string> targets;

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      error_code ec;
      auto sock = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), Serve(std::make_shared<tcp::socket>(std::move(sock))), asio::detached);
    }
  }
  asio::awaitable<void> Serve(std::shared_ptr<tcp::socket> s) {
    error_code ec;
    std::string host;
    uint16_t port = 0;
    if (socks_) {
      uint8_t hello[3], head[5];
      co_await asio::async_read(*s, asio::buffer(hello), asio::redirect_error(asio::use_awaitable, ec));
      uint8_t ok[2] = {5, 0};
      co_await asio::async_write(*s, asio::buffer(ok), asio::redirect_error(asio::use_awaitable, ec));
      co_await asio::async_read(*s, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || head[3] != 1) co_return;  // the test targets an IPv4 address
      uint8_t rest[5];
      co_await asio::async_read(*s, asio::buffer(rest), asio::redirect_error(asio::use_awaitable, ec));
      host = std::to_string(head[4]) + "." + std::to_string(rest[0]) + "." + std::to_string(rest[1]) + "." +
             std::to_string(rest[2]);
      port = static_cast<uint16_t>(rest[3] << 8 | rest[4]);
      uint8_t reply[10] = {5, 0, 0, 1, 127, 0, 0, 1, 0, 0};
      co_await asio::async_write(*s, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
    } else {
      std::string buf;
      co_await asio::async_read_until(*s, asio::dynamic_buffer(buf), "\r\n\r\n",
                                      asio::redirect_error(asio::use_awaitable, ec));
      auto line = buf.substr(0, buf.find(' ', 8));  // "CONNECT host:port"
      auto hp = line.substr(8);
      host = hp.substr(0, hp.rfind(':'));
      port = static_cast<uint16_t>(std::stoi(hp.substr(hp.rfind(':') + 1)));
      co_await asio::async_write(*s, asio::buffer(std::string_view("HTTP/1.1 200 Connection established\r\n\r\n")),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    targets.push_back(host + ":" + std::to_string(port));
    auto up = std::make_shared<tcp::socket>(s->get_executor());
    co_await up->async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(s->get_executor(), Pipe(s, up), asio::detached);
    co_await Pipe(up, s);
  }
  static asio::awaitable<void> Pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    char buf[4096];
    for (;;) {
      error_code ec;
      size_t n = co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(*to, asio::buffer(buf, n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    error_code ignored;
    to->shutdown(tcp::socket::shutdown_send, ignored);
  }
  bool socks_;
  tcp::acceptor acceptor_;
};

TEST_F(Fixture, ThroughTheConfiguredProxy) {
  for (bool socks : {false, true}) {
    FrontProxy front(ioc, socks);
    Config cfg;
    cfg.host = up.URL();
    cfg.proxy_url = front.URL();
    auto t = Transport::ForConfig(cfg);
    ASSERT_TRUE(t) << t.error().Text();
    auto transport = *t;
    auto s = Connect(Server([transport]() -> Result<std::shared_ptr<Transport>> { return transport; }));
    std::string res = RunCo(ioc, [&]() -> asio::awaitable<std::string> {
      std::string req = "GET /version HTTP/1.1\r\nHost: relay\r\n\r\n";
      co_await s->Write(asio::buffer(req));
      co_return co_await ReadUntil(*s, "\r\n\r\n", 2);
    }());
    EXPECT_EQ(res.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << (socks ? "socks5: " : "http: ") << res;
    ASSERT_EQ(front.targets.size(), 1u);
    EXPECT_EQ("http://" + front.targets[0] + "/base", up.URL());
    s->Reset();
  }
  EXPECT_FALSE(Transport::ForTLS("https://x", *TLSConfig::Create({}), "https://proxy:3128"));
}

}  // namespace
}  // namespace vx::kube
