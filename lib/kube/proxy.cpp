#include "lib/kube/proxy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <map>

#include "lib/base/text.h"
#include "lib/kube/beast_conn.h"
#include "lib/p2p/host.h"
#include "pesk/pesklog/log.h"

namespace vx::kube {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr size_t kHeaderLimit = 1 << 20;
// A request head from the relay: far more than any Kubernetes request needs,
// little enough that many unfinished ones cannot exhaust the worker.
constexpr size_t kRequestHeadLimit = 64 * 1024;
constexpr size_t kChunk = 64 * 1024;

// The protocol a message asks to switch to ("" when it does not).
std::string UpgradeType(const http::fields& h) {
  bool upgrade = false;
  for (auto it = h.find(http::field::connection); it != h.end() && it->name() == http::field::connection; ++it)
    for (auto token : http::token_list(it->value()))
      if (EqualFold(std::string_view(token.data(), token.size()), "upgrade")) upgrade = true;
  if (!upgrade) return "";
  return std::string(h[http::field::upgrade]);
}

void RemoveHopByHop(http::fields& h) {
  std::vector<std::string> named;
  for (auto it = h.find(http::field::connection); it != h.end() && it->name() == http::field::connection; ++it)
    for (auto token : http::token_list(it->value())) named.emplace_back(token.data(), token.size());
  for (const auto& n : named) h.erase(n);
  for (auto name : {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization", "Te",
                    "Trailer", "Transfer-Encoding", "Upgrade"})
    h.erase(name);
}

template <bool isRequest>
void Limit(http::parser<isRequest, http::buffer_body>& p) {
  p.header_limit(kHeaderLimit);
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
}

// Streams the rest of a message body from `in` to `out` as it arrives: each
// read's bytes are written before the next read, so watches and log
// follows pass through at once. The header has already been written.
// `chunk` is the connection's scratch buffer (kChunk bytes).
template <bool isRequest>
asio::awaitable<error_code> RelayBody(BeastConn& in, beast::flat_buffer& inbuf,
                                      http::parser<isRequest, http::buffer_body>& p, BeastConn& out,
                                      http::serializer<isRequest, http::buffer_body>& sr, char* chunk) {
  error_code ec;
  auto& body = p.get().body();
  while (!sr.is_done()) {
    if (!p.is_done()) {
      body.data = chunk;
      body.size = kChunk;
      co_await http::async_read_some(in, inbuf, p, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return ec;
      body.size = kChunk - body.size;
      body.data = chunk;
      body.more = !p.is_done();
      if (body.size == 0 && body.more) continue;  // only framing was read
    } else {
      body.data = nullptr;
      body.size = 0;
      body.more = false;
    }
    co_await http::async_write(out, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return ec;
    if (p.is_done() && body.data == nullptr && !sr.is_done()) co_return http::error::partial_message;
  }
  co_return ec;
}

// Copies one direction of an upgraded connection until it ends.
asio::awaitable<void> Splice(std::shared_ptr<Conn> from, std::shared_ptr<Conn> to) {
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    auto n = co_await from->ReadSome(asio::buffer(buf.get(), kChunk));
    if (!n || *n == 0) break;
    auto st = co_await to->Write(asio::buffer(buf.get(), *n));
    if (!st) break;
  }
  from->Close();
  to->Close();
}

asio::awaitable<void> WriteRaw(BeastConn& down, std::string text) {
  co_await down.conn()->Write(asio::buffer(text));
}

}  // namespace

bool IsHopByHopHeader(std::string_view name) {
  for (auto h : {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization", "Te",
                 "Trailer", "Transfer-Encoding", "Upgrade"})
    if (EqualFold(name, h)) return true;
  return false;
}

struct ProxyServer::State : std::enable_shared_from_this<ProxyServer::State> {
  asio::any_io_executor ex;
  ProxyOptions opts;
  bool cancelled = false;
  uint64_t next_id = 0;
  std::map<uint64_t, std::weak_ptr<Conn>> live;
  int ctx_callback = -1;

  ~State() {
    if (ctx_callback >= 0) opts.base_ctx->RemoveCallback(ctx_callback);
  }

  void CancelAll() {
    cancelled = true;
    auto live_now = live;
    for (auto& [id, w] : live_now)
      if (auto c = w.lock()) c->Abort();
  }

  // Keeps a connection on the list of what CancelAll cuts, for its scope.
  struct Track {
    State* s;
    uint64_t id;
    Track(State* st, const std::shared_ptr<Conn>& c) : s(st), id(st->next_id++) { s->live[id] = c; }
    ~Track() { s->live.erase(id); }
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;
  };

  asio::awaitable<bool> ServeRequest(BeastConn& down, beast::flat_buffer& dbuf,
                                     http::request_parser<http::buffer_body>& req_p, char* chunk);
  asio::awaitable<void> ServeConn(std::shared_ptr<Conn> down);
};

asio::awaitable<void> ProxyServer::State::ServeConn(std::shared_ptr<Conn> down_conn) {
  Track track(this, down_conn);
  BeastConn down(ex, down_conn);
  beast::flat_buffer dbuf;
  // One scratch buffer per connection for the bodies of all its requests.
  auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    http::request_parser<http::buffer_body> req_p;
    Limit(req_p);
    req_p.header_limit(kRequestHeadLimit);
    error_code ec;
    co_await http::async_read_header(down, dbuf, req_p, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::header_limit) {
      std::string answer = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      co_await WriteRaw(down, std::move(answer));
      break;
    }
    if (ec) break;  // the stream ended (or carried no HTTP)
    bool keep_alive = co_await ServeRequest(down, dbuf, req_p, chunk.get());
    if (!keep_alive) break;
  }
  down_conn->Close();
}

asio::awaitable<bool> ProxyServer::State::ServeRequest(BeastConn& down, beast::flat_buffer& dbuf,
                                                       http::request_parser<http::buffer_body>& req_p, char* chunk) {
  auto& req = req_p.get();
  pesk::Debugw(opts.request_log, "requestUri", std::string(req.target()));
  const bool client_keep_alive = req.keep_alive();
  const bool head = req.method() == http::verb::head;
  const unsigned version = req.version();

  // g++ 12 mishandles temporaries with destructors inside co_await
  // expressions: arguments are built as named values first.
  auto bad_gateway = [&](Error err) -> asio::awaitable<bool> {
    pesk::Errorf("http: proxy error: %v", err.Text());
    bool keep = client_keep_alive && req_p.is_done();
    std::string answer = std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n") +
                         (keep ? "" : "Connection: close\r\n") + "\r\n";
    co_await WriteRaw(down, std::move(answer));
    co_return keep;
  };
  if (cancelled) {
    Error err(ErrCanceled);
    co_return co_await bad_gateway(std::move(err));
  }

  // Rewrite the request for the target.
  std::string path, query;
  SplitRequestTarget(std::string_view(req.target().data(), req.target().size()), &path, &query);
  std::string target = JoinPath(opts.target.path, path);
  std::string q = JoinQuery(opts.target.query, query);
  if (!q.empty()) target += "?" + q;
  req.target(target);
  const std::string up_type = UpgradeType(req);
  const bool chunked = req_p.chunked();
  RemoveHopByHop(req);
  if (!up_type.empty()) {
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, up_type);
  }
  if (chunked) req.chunked(true);
  if (req.find(http::field::host) == req.end()) {
    bool default_port = (opts.target.scheme == "https" && opts.target.port == "443") ||
                        (opts.target.scheme == "http" && opts.target.port == "80");
    std::string host = opts.target.host.find(':') != std::string::npos ? "[" + opts.target.host + "]" : opts.target.host;
    req.set(http::field::host, default_port ? host : host + ":" + opts.target.port);
  }
  req.version(11);

  auto transport = opts.transport();
  if (!transport) co_return co_await bad_gateway(transport.error());
  auto auth = co_await (*transport)->AuthorizationAsync();
  if (!auth) co_return co_await bad_gateway(auth.error());
  if (*auth && req.find(http::field::authorization) == req.end()) req.set(http::field::authorization, **auth);

  // Send the request; a pooled connection that turns out dead is replaced
  // once when nothing of a body has been consumed.
  const bool no_body = req_p.is_done();
  std::shared_ptr<Conn> up_conn;
  std::optional<Track> up_track;
  beast::flat_buffer ubuf;
  std::optional<http::response_parser<http::buffer_body>> res_opt;
  auto fresh_parser = [&] {
    res_opt.emplace();
    Limit(*res_opt);
    if (head) res_opt->skip(true);
  };
  for (int attempt = 0;; ++attempt) {
    auto lease = co_await (*transport)->Acquire(ex);
    if (!lease) co_return co_await bad_gateway(lease.error());
    up_conn = lease->conn;
    up_track.reset();
    up_track.emplace(this, up_conn);
    if (cancelled) {
      up_conn->Close();
      Error err(ErrCanceled);
      co_return co_await bad_gateway(std::move(err));
    }
    BeastConn up(ex, up_conn);
    http::request_serializer<http::buffer_body> sr{req};
    error_code ec;
    co_await http::async_write_header(up, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) ec = co_await RelayBody<true>(down, dbuf, req_p, up, sr, chunk);
    if (!ec) {
      fresh_parser();
      ubuf.clear();
      co_await http::async_read_header(up, ubuf, *res_opt, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!ec) break;
    up_conn->Close();
    if (lease->reused && no_body && attempt == 0 && ubuf.size() == 0 && !cancelled) continue;
    Error err(cancelled ? std::string(ErrCanceled.text) : ec.message());
    co_return co_await bad_gateway(std::move(err));
  }
  BeastConn up(ex, up_conn);
  auto& res_p = *res_opt;

  // Interim responses (100 Continue and the like) pass through before the final one.
  while (res_p.get().result_int() >= 100 && res_p.get().result_int() < 200 &&
         res_p.get().result() != http::status::switching_protocols) {
    auto& interim = res_p.get();
    RemoveHopByHop(interim);
    http::response_serializer<http::buffer_body> isr{interim};
    error_code ec;
    co_await http::async_write_header(down, isr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      up_conn->Close();
      co_return false;
    }
    fresh_parser();
    co_await http::async_read_header(up, ubuf, res_p, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      up_conn->Close();
      Error err(ec.message());
      co_return co_await bad_gateway(std::move(err));
    }
  }

  auto& res = res_p.get();
  if (res.result() == http::status::unauthorized) (*transport)->Unauthorized();

  if (res.result() == http::status::switching_protocols) {
    std::string res_type = UpgradeType(res);
    if (up_type.empty() || !EqualFold(up_type, res_type)) {
      up_conn->Close();
      Error err("backend tried to switch protocol \"" + res_type + "\" when \"" + up_type + "\" was requested");
      co_return co_await bad_gateway(std::move(err));
    }
    RemoveHopByHop(res);
    res.set(http::field::connection, "Upgrade");
    res.set(http::field::upgrade, res_type);
    http::response_serializer<http::buffer_body> sr{res};
    error_code ec;
    co_await http::async_write_header(down, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      up_conn->Close();
      co_return false;
    }
    // Bytes that arrived behind either header belong to the new protocol.
    if (ubuf.size() > 0) {
      auto st = co_await down.conn()->Write(ubuf.data());
      if (!st) {
        up_conn->Close();
        co_return false;
      }
    }
    if (dbuf.size() > 0) {
      auto st = co_await up_conn->Write(dbuf.data());
      if (!st) {
        up_conn->Close();
        co_return false;
      }
    }
    auto self = shared_from_this();
    auto down_conn = down.conn();
    asio::co_spawn(ex, Splice(up_conn, down_conn), [self, up_conn](std::exception_ptr) {});
    co_await Splice(down_conn, up_conn);
    co_return false;
  }

  const bool upstream_keep_alive = res.keep_alive();
  const bool res_chunked = res_p.chunked();
  const bool has_length = res_p.content_length().has_value();
  RemoveHopByHop(res);
  res.version(version == 10 ? 10 : 11);
  bool keep = client_keep_alive;
  if (!res_p.is_done() && !has_length) {
    // A body of unknown length (chunked, or ended by close upstream) goes
    // on chunked where the client speaks HTTP/1.1.
    if (version == 10) keep = false;
    else res.chunked(true);
  } else if (res_chunked) {
    res.chunked(true);
  }
  if (!keep) res.keep_alive(false);

  http::response_serializer<http::buffer_body> sr{res};
  error_code ec;
  co_await http::async_write_header(down, sr, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) ec = co_await RelayBody<false>(up, ubuf, res_p, down, sr, chunk);
  if (ec) {
    // Mid-body failure: neither side can be reused.
    up_conn->Close();
    co_return false;
  }
  up_track.reset();
  if (upstream_keep_alive && res_p.is_done() && ubuf.size() == 0 && !cancelled) (*transport)->Release(ex, up_conn);
  else up_conn->Close();
  co_return keep;
}

ProxyServer::ProxyServer(asio::any_io_executor ex, ProxyOptions opts) : state_(std::make_shared<State>()) {
  state_->ex = ex;
  state_->opts = std::move(opts);
  if (state_->opts.base_ctx) {
    std::weak_ptr<State> weak = state_;
    state_->ctx_callback = state_->opts.base_ctx->OnDone([weak, ex] {
      asio::post(ex, [weak] {
        if (auto s = weak.lock()) s->CancelAll();
      });
    });
  }
}

ProxyServer::~ProxyServer() = default;

namespace {
// Holds the state for as long as the connection is served, which may be
// longer than the ProxyServer object lives.
asio::awaitable<void> ServeConnHolding(std::shared_ptr<ProxyServer::State> state, std::shared_ptr<Conn> down) {
  co_await state->ServeConn(std::move(down));
}
}  // namespace

asio::awaitable<void> ProxyServer::ServeConn(std::shared_ptr<Conn> down) {
  return ServeConnHolding(state_, std::move(down));
}

void ProxyServer::CancelAll() { state_->CancelAll(); }

asio::awaitable<Status> ServeProxy(std::shared_ptr<p2p::StreamListener> listener, ProxyOptions opts) {
  auto ex = co_await asio::this_coro::executor;
  auto server = std::make_shared<ProxyServer>(ex, std::move(opts));
  for (;;) {
    auto stream = co_await listener->Accept();
    if (!stream) {
      listener->Close();
      co_return Fail(stream.error());
    }
    asio::co_spawn(ex, server->ServeConn(StreamConn(*stream)), [server](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        pesk::Errorf("http: serving a stream failed: %s", ex.what());
      }
    });
  }
}

}  // namespace vx::kube
