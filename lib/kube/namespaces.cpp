#include "lib/kube/namespaces.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "lib/base/text.h"
#include "lib/kube/beast_conn.h"
#include "lib/kube/transport.h"

namespace vx::kube {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using json = nlohmann::json;

namespace {

struct Response {
  int status = 0;
  std::string body;
};

asio::awaitable<Result<Response>> Get(std::shared_ptr<Transport> t, std::string target) {
  auto ex = co_await asio::this_coro::executor;
  for (int attempt = 0;; ++attempt) {
    auto lease = co_await t->Acquire(ex);
    if (!lease) co_return Fail(lease.error());
    BeastConn conn(ex, lease->conn);
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, t->Server().HostPort());
    req.set(http::field::accept, "application/json");
    req.set(http::field::user_agent, "vx");
    auto auth = co_await t->AuthorizationAsync();
    if (!auth) co_return Fail(auth.error());
    if (*auth) req.set(http::field::authorization, **auth);
    error_code ec;
    co_await http::async_write(conn, req, asio::redirect_error(asio::use_awaitable, ec));
    beast::flat_buffer buf;
    http::response_parser<http::string_body> p;
    p.header_limit(1 << 20);
    p.body_limit(256ull << 20);
    if (!ec) co_await http::async_read(conn, buf, p, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      lease->conn->Close();
      if (lease->reused && attempt == 0) continue;
      co_return Fail("GET " + t->Server().scheme + "://" + t->Server().HostPort() + target + ": " + ec.message());
    }
    auto& res = p.get();
    if (res.keep_alive() && p.is_done()) t->Release(ex, lease->conn);
    else lease->conn->Close();
    if (res.result() == http::status::unauthorized) t->Unauthorized();
    co_return Response{static_cast<int>(res.result_int()), std::move(res.body())};
  }
}

asio::awaitable<Result<std::vector<std::string>>> ListAll(std::shared_ptr<Transport> t, int page_size) {
  std::vector<std::string> names;
  std::string cont;
  std::string base = JoinPath(t->Server().path, "/api/v1/namespaces");
  for (int page = 0; page < 100000; ++page) {
    std::string target = base + "?limit=" + std::to_string(page_size);
    if (!cont.empty()) target += "&continue=" + PercentEncode(cont);
    auto res = co_await Get(t, target);
    if (!res) co_return Fail(res.error());
    if (res->status != 200) co_return Fail(Error(StatusErrorText(res->status, res->body)).WithStatus(res->status));
    try {
      auto doc = json::parse(res->body);
      for (const auto& item : doc.at("items")) names.push_back(item.at("metadata").at("name").get<std::string>());
      cont.clear();
      if (auto md = doc.find("metadata"); md != doc.end() && md->is_object())
        if (auto c = md->find("continue"); c != md->end() && c->is_string()) cont = c->get<std::string>();
    } catch (const std::exception& e) {
      co_return Fail(std::string("decoding the namespace list: ") + e.what());
    }
    if (cont.empty()) co_return names;
  }
  co_return Fail("listing namespaces: too many pages");
}

}  // namespace

std::string StatusErrorText(int status, const std::string& body) {
  try {
    auto doc = json::parse(body);
    if (doc.is_object() && doc.value("kind", "") == "Status" && doc.contains("message") && doc["message"].is_string())
      return doc["message"].get<std::string>();
  } catch (const std::exception&) {
  }
  switch (status) {
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "the server could not find the requested resource";
    default: return "the server responded with status " + std::to_string(status);
  }
}

Result<std::vector<std::string>> ListNamespaces(const vx::Context& ctx, const Config& cfg, int page_size) {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  asio::io_context ioc;
  // Joined before the executor goes, so a plug-in still running when the
  // command is cancelled has nobody left to answer.
  vx::BlockingPool plugins(1);
  auto transport = Transport::ForConfig(cfg, TransportOptions{.blocking = &plugins});
  if (!transport) return Fail(transport.error());
  std::optional<Result<std::vector<std::string>>> result;
  asio::co_spawn(ioc, ListAll(*transport, page_size), [&](std::exception_ptr e, Result<std::vector<std::string>> r) {
    if (e) r = Fail("listing namespaces failed");
    result = std::move(r);
  });
  int cb = ctx.OnDone([&ioc] { ioc.stop(); });
  ioc.run();
  ctx.RemoveCallback(cb);
  transport->reset();
  if (!result) return Fail(ctx.Err() ? Error("listing namespaces was interrupted") : ctx.Err().error());
  return std::move(*result);
}

}  // namespace vx::kube
