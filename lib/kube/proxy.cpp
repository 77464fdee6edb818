#include "lib/kube/proxy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <map>

#include "lib/base/text.h"
#include "lib/io/deadline.h"
#include "lib/io/pump.h"
#include "lib/kube/beast_conn.h"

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

constexpr std::string_view kHopByHop[] = {
    "Connection", "Proxy-Connection",  "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization", "Te",
    "Trailer",    "Transfer-Encoding", "Upgrade"};

// Drops the hop-by-hop headers and those the Connection header names.
void RemoveHopByHop(http::fields& h) {
  std::vector<std::string> named;
  for (auto it = h.find(http::field::connection); it != h.end() && it->name() == http::field::connection; ++it)
    for (auto token : http::token_list(it->value())) named.emplace_back(token.data(), token.size());
  for (const auto& n : named) h.erase(n);
  for (auto name : kHopByHop) h.erase(boost::beast::string_view(name.data(), name.size()));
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
  // Named: g++ 12 destroys an aggregate temporary of a co_await expression twice.
  io::PumpOptions opts;
  opts.buffer_size = kChunk;
  co_await io::Pump(*from, *to, opts);
  from->Close();
  to->Close();
}

asio::awaitable<void> WriteRaw(BeastConn& down, std::string text) { co_await down.conn()->Write(asio::buffer(text)); }

}  // namespace

bool IsHopByHopHeader(std::string_view name) {
  for (auto h : kHopByHop)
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
  // Bytes of unfinished request heads, over all streams.
  std::atomic<size_t> heads_buffered{0};

  ~State() {
    if (ctx_callback >= 0) opts.base_ctx->RemoveCallback(ctx_callback);
  }

  void CancelAll() {
    cancelled = true;
    auto live_now = live;
    for (auto& [id, w] : live_now)
      if (auto c = w.lock()) c->Reset();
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

  // One request's state while it is forwarded.
  struct Exchange {
    Exchange(BeastConn& d, beast::flat_buffer& db, http::request_parser<http::buffer_body>& rp, char* c)
        : down(d),
          dbuf(db),
          req_p(rp),
          chunk(c),
          client_keep_alive(rp.get().keep_alive()),
          head(rp.get().method() == http::verb::head),
          version(rp.get().version()) {}
    BeastConn& down;
    beast::flat_buffer& dbuf;
    http::request_parser<http::buffer_body>& req_p;
    char* chunk;  // the connection's scratch buffer (kChunk bytes)
    // Of the request as received.
    const bool client_keep_alive;
    const bool head;
    const unsigned version;
    std::string up_type;  // the protocol an upgrade asks for
    std::shared_ptr<Transport> transport;
    std::shared_ptr<Conn> up_conn;
    std::optional<Track> up_track;
    beast::flat_buffer ubuf;
    std::optional<http::response_parser<http::buffer_body>> res_p;

    void FreshResponseParser() {
      res_p.emplace();
      Limit(*res_p);
      if (head) res_p->skip(true);
    }
  };

  // The steps of a request. Those that return an optional end the request
  // when it holds a value: whether the client's connection goes on.
  asio::awaitable<bool> ServeRequest(BeastConn& down, beast::flat_buffer& dbuf,
                                     http::request_parser<http::buffer_body>& req_p, char* chunk);
  void RewriteRequest(Exchange& x);
  asio::awaitable<std::optional<bool>> SendRequest(Exchange& x);
  asio::awaitable<std::optional<bool>> PassInterimResponses(Exchange& x);
  asio::awaitable<bool> SpliceUpgrade(Exchange& x);
  asio::awaitable<bool> RelayResponse(Exchange& x);
  asio::awaitable<bool> BadGateway(Exchange& x, Error err);
  enum class Head { Read, Ended, TooLarge, TooManyBuffered };
  asio::awaitable<Head> ReadHead(BeastConn& down, beast::flat_buffer& dbuf,
                                 http::request_parser<http::buffer_body>& req_p, bool first);
  asio::awaitable<void> ServeConn(std::shared_ptr<Conn> down);
};

// Reads a request head into dbuf in small reads (an idle stream holds no
// read buffer), within the read-header deadline and the proxy's total for
// unfinished heads.
asio::awaitable<ProxyServer::State::Head> ProxyServer::State::ReadHead(BeastConn& down, beast::flat_buffer& dbuf,
                                                                       http::request_parser<http::buffer_body>& req_p,
                                                                       bool first) {
  std::optional<io::Deadline> deadline;
  auto arm = [&] { deadline.emplace(ex, opts.read_header_timeout, [c = down.conn()] { c->Reset(); }); };
  if (first) arm();
  size_t counted = 0;  // of dbuf, in heads_buffered
  struct Uncount {
    std::atomic<size_t>& total;
    size_t& n;
    ~Uncount() { total -= n; }
  } uncount{heads_buffered, counted};
  char small[4096];
  for (;;) {
    if (dbuf.size() > 0) {
      error_code ec;
      dbuf.consume(req_p.put(dbuf.data(), ec));
      if (ec == http::error::header_limit) co_return Head::TooLarge;
      if (ec && ec != http::error::need_more) co_return Head::Ended;
      if (req_p.is_header_done()) co_return Head::Read;
    }
    if (dbuf.size() > counted) {
      heads_buffered += dbuf.size() - counted;
      counted = dbuf.size();
      if (heads_buffered > opts.max_buffered_heads) co_return Head::TooManyBuffered;
    }
    auto n = co_await down.conn()->ReadSome(asio::buffer(small));
    if (!n || *n == 0) co_return Head::Ended;
    if (!deadline) arm();
    dbuf.commit(asio::buffer_copy(dbuf.prepare(*n), asio::buffer(small, *n)));
  }
}

asio::awaitable<void> ProxyServer::State::ServeConn(std::shared_ptr<Conn> down_conn) {
  Track track(this, down_conn);
  BeastConn down(ex, down_conn);
  beast::flat_buffer dbuf;
  for (bool first = true;; first = false) {
    http::request_parser<http::buffer_body> req_p;
    Limit(req_p);
    req_p.header_limit(kRequestHeadLimit);
    Head head = co_await ReadHead(down, dbuf, req_p, first);
    if (head == Head::TooLarge || head == Head::TooManyBuffered) {
      const bool large = head == Head::TooLarge;
      std::string answer =
          std::string(large ? "HTTP/1.1 431 Request Header Fields Too Large" : "HTTP/1.1 503 Service Unavailable") +
          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      co_await WriteRaw(down, std::move(answer));
      if (opts.observer) opts.observer->Answered(large ? 431 : 503);
      break;
    }
    if (head == Head::Ended) break;  // the stream ended (or carried no HTTP), or was too slow
    // The scratch buffer for the request's and the answer's bodies lives
    // for the request only: an idle stream holds none.
    auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
    bool keep_alive = co_await ServeRequest(down, dbuf, req_p, chunk.get());
    if (!keep_alive) break;
    if (dbuf.size() == 0) dbuf.shrink_to_fit();
  }
  down_conn->Close();
}

// Answers 502 to the client; true when its connection can take another request.
asio::awaitable<bool> ProxyServer::State::BadGateway(Exchange& x, Error err) {
  if (opts.log.error) opts.log.error("http: proxy error: " + err.Text());
  bool keep = x.client_keep_alive && x.req_p.is_done();
  std::string answer =
      std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n") + (keep ? "" : "Connection: close\r\n") + "\r\n";
  co_await WriteRaw(x.down, std::move(answer));
  if (opts.observer) opts.observer->Answered(502);
  co_return keep;
}

// Points the request at the target: path and query joined, hop-by-hop
// headers dropped (an upgrade request keeps its own two), Host filled in.
void ProxyServer::State::RewriteRequest(Exchange& x) {
  auto& req = x.req_p.get();
  std::string path, query;
  SplitRequestTarget(std::string_view(req.target().data(), req.target().size()), &path, &query);
  std::string target = JoinPath(opts.target.path, path);
  std::string q = JoinQuery(opts.target.raw_query, query);
  if (!q.empty()) target += "?" + q;
  req.target(target);
  x.up_type = UpgradeType(req);
  const bool chunked = x.req_p.chunked();
  RemoveHopByHop(req);
  if (!x.up_type.empty()) {
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, x.up_type);
  }
  if (chunked) req.chunked(true);
  if (req.find(http::field::host) == req.end()) req.set(http::field::host, opts.target.HostHeader());
  req.version(11);
}

// Sends the request upstream and reads the response header. A pooled
// connection that turns out dead is replaced once when nothing of a body
// has been consumed.
asio::awaitable<std::optional<bool>> ProxyServer::State::SendRequest(Exchange& x) {
  auto transport = opts.transport();
  if (!transport) co_return co_await BadGateway(x, transport.error());
  x.transport = *transport;
  auto auth = co_await x.transport->AuthorizationAsync();
  if (!auth) co_return co_await BadGateway(x, auth.error());
  auto& req = x.req_p.get();
  if (*auth && req.find(http::field::authorization) == req.end()) req.set(http::field::authorization, **auth);

  const bool no_body = x.req_p.is_done();
  for (int attempt = 0;; ++attempt) {
    auto lease = co_await x.transport->Acquire(ex);
    if (!lease) co_return co_await BadGateway(x, lease.error());
    x.up_conn = lease->conn;
    x.up_track.reset();
    x.up_track.emplace(this, x.up_conn);
    if (cancelled) {
      x.up_conn->Close();
      Error err(ErrCanceled);
      co_return co_await BadGateway(x, std::move(err));
    }
    BeastConn up(ex, x.up_conn);
    http::request_serializer<http::buffer_body> sr{req};
    error_code ec;
    co_await http::async_write_header(up, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) ec = co_await RelayBody<true>(x.down, x.dbuf, x.req_p, up, sr, x.chunk);
    if (!ec) {
      x.FreshResponseParser();
      x.ubuf.clear();
      co_await http::async_read_header(up, x.ubuf, *x.res_p, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!ec) co_return std::nullopt;
    x.up_conn->Close();
    if (lease->reused && no_body && attempt == 0 && x.ubuf.size() == 0 && !cancelled) continue;
    Error err(cancelled ? std::string(ErrCanceled.text) : ec.message());
    co_return co_await BadGateway(x, std::move(err));
  }
}

// Interim responses (100 Continue and the like) pass through before the final one.
asio::awaitable<std::optional<bool>> ProxyServer::State::PassInterimResponses(Exchange& x) {
  BeastConn up(ex, x.up_conn);
  auto& res_p = *x.res_p;
  while (res_p.get().result_int() >= 100 && res_p.get().result_int() < 200 &&
         res_p.get().result() != http::status::switching_protocols) {
    auto& interim = res_p.get();
    RemoveHopByHop(interim);
    http::response_serializer<http::buffer_body> isr{interim};
    error_code ec;
    co_await http::async_write_header(x.down, isr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      x.up_conn->Close();
      co_return false;
    }
    x.FreshResponseParser();
    co_await http::async_read_header(up, x.ubuf, *x.res_p, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      x.up_conn->Close();
      Error err(ec.message());
      co_return co_await BadGateway(x, std::move(err));
    }
  }
  co_return std::nullopt;
}

// A 101 answer to the upgrade asked for: both connections are spliced
// until either side ends; neither carries HTTP afterwards.
asio::awaitable<bool> ProxyServer::State::SpliceUpgrade(Exchange& x) {
  auto& res = x.res_p->get();
  std::string res_type = UpgradeType(res);
  if (x.up_type.empty() || !EqualFold(x.up_type, res_type)) {
    x.up_conn->Close();
    Error err("backend tried to switch protocol \"" + res_type + "\" when \"" + x.up_type + "\" was requested");
    co_return co_await BadGateway(x, std::move(err));
  }
  RemoveHopByHop(res);
  res.set(http::field::connection, "Upgrade");
  res.set(http::field::upgrade, res_type);
  http::response_serializer<http::buffer_body> sr{res};
  error_code ec;
  co_await http::async_write_header(x.down, sr, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    x.up_conn->Close();
    co_return false;
  }
  if (opts.observer) opts.observer->Answered(101);
  // Bytes that arrived behind either header belong to the new protocol.
  if (x.ubuf.size() > 0) {
    auto st = co_await x.down.conn()->Write(x.ubuf.data());
    if (!st) {
      x.up_conn->Close();
      co_return false;
    }
  }
  if (x.dbuf.size() > 0) {
    auto st = co_await x.up_conn->Write(x.dbuf.data());
    if (!st) {
      x.up_conn->Close();
      co_return false;
    }
  }
  auto self = shared_from_this();
  auto up_conn = x.up_conn;
  auto down_conn = x.down.conn();
  asio::co_spawn(ex, Splice(up_conn, down_conn), [self, up_conn](std::exception_ptr) {});
  co_await Splice(down_conn, up_conn);
  co_return false;
}

// The final response, header and body, back to the client; the upstream
// connection goes back to the pool when its exchange ended cleanly.
asio::awaitable<bool> ProxyServer::State::RelayResponse(Exchange& x) {
  auto& res_p = *x.res_p;
  auto& res = res_p.get();
  const bool upstream_keep_alive = res.keep_alive();
  const bool res_chunked = res_p.chunked();
  const bool has_length = res_p.content_length().has_value();
  RemoveHopByHop(res);
  res.version(x.version == 10 ? 10 : 11);
  bool keep = x.client_keep_alive;
  if (!res_p.is_done() && !has_length) {
    // A body of unknown length (chunked, or ended by close upstream) goes
    // on chunked where the client speaks HTTP/1.1.
    if (x.version == 10) keep = false;
    else res.chunked(true);
  } else if (res_chunked) {
    res.chunked(true);
  }
  if (!keep) res.keep_alive(false);

  BeastConn up(ex, x.up_conn);
  const int status = res.result_int();
  http::response_serializer<http::buffer_body> sr{res};
  error_code ec;
  co_await http::async_write_header(x.down, sr, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && opts.observer) opts.observer->Answered(status);
  if (!ec) ec = co_await RelayBody<false>(up, x.ubuf, res_p, x.down, sr, x.chunk);
  if (ec) {
    // Mid-body failure: neither side can be reused.
    x.up_conn->Close();
    co_return false;
  }
  x.up_track.reset();
  if (upstream_keep_alive && res_p.is_done() && x.ubuf.size() == 0 && !cancelled) x.transport->Release(ex, x.up_conn);
  else x.up_conn->Close();
  co_return keep;
}

asio::awaitable<bool> ProxyServer::State::ServeRequest(BeastConn& down, beast::flat_buffer& dbuf,
                                                       http::request_parser<http::buffer_body>& req_p, char* chunk) {
  Exchange x(down, dbuf, req_p, chunk);
  if (opts.log.request) opts.log.request(std::string_view(req_p.get().target().data(), req_p.get().target().size()));
  if (cancelled) {
    Error err(ErrCanceled);
    co_return co_await BadGateway(x, std::move(err));
  }
  RewriteRequest(x);
  std::optional<bool> done = co_await SendRequest(x);
  if (done) co_return *done;
  done = co_await PassInterimResponses(x);
  if (done) co_return *done;
  auto& res = x.res_p->get();
  if (res.result() == http::status::unauthorized) x.transport->Unauthorized();
  if (res.result() == http::status::switching_protocols) co_return co_await SpliceUpgrade(x);
  co_return co_await RelayResponse(x);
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

asio::awaitable<Status> ServeProxy(std::shared_ptr<io::StreamListener> listener, ProxyOptions opts) {
  auto ex = co_await asio::this_coro::executor;
  auto on_error = opts.log.error;
  const std::shared_ptr<ProxyObserver> observer = opts.observer;
  auto server = std::make_shared<ProxyServer>(ex, std::move(opts));
  for (;;) {
    auto stream = co_await listener->Accept();
    if (!stream) {
      listener->Close();
      co_return Fail(stream.error());
    }
    std::shared_ptr<Conn> conn = StreamConn(*stream);
    if (observer) conn = observer->Accepted(std::move(conn));
    asio::co_spawn(ex, server->ServeConn(std::move(conn)), [server, on_error](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        if (on_error) on_error(std::string("http: serving a stream failed: ") + ex.what());
      }
    });
  }
}

}  // namespace vx::kube
