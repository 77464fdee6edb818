#include "lib/p2p/http_proxy.h"

#include "lib/base/base64.h"
#include "lib/p2p/buffered_stream.h"

namespace vx::p2p {
namespace {
// An answer head longer than this is not a proxy's.
constexpr size_t kMaxHead = 16 * 1024;
}  // namespace

std::string Authority(const std::string& host, uint16_t port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string HttpProxy::Display() const { return scheme + "://" + Authority(host, port); }

asio::awaitable<Result<std::shared_ptr<Stream>>> ProxyConnect(std::shared_ptr<Stream> conn, const HttpProxy& proxy,
                                                              const std::string& target) {
  const std::string who = "proxy " + proxy.Display();
  const bool with_credentials = !proxy.user.empty() || !proxy.password.empty();
  std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (with_credentials) req += "Proxy-Authorization: Basic " + Base64Encode(proxy.user + ":" + proxy.password) + "\r\n";
  req += "\r\n";
  auto st = co_await conn->Write(asio::buffer(req));
  if (!st) co_return Fail(st.error().Wrap(who));
  std::string rest;
  auto head = co_await ReadHttpHead(*conn, kMaxHead, &rest);
  if (!head) co_return Fail(head.error().Wrap(who + ": CONNECT " + target));
  std::string reason;
  int code = ParseStatusLine(*head, &reason);
  if (code < 0) co_return Fail(who + ": CONNECT " + target + ": not an HTTP answer");
  std::string status = std::to_string(code) + (reason.empty() ? "" : " " + reason);
  if (code == 407 || code == 401)
    co_return Fail(who + (with_credentials ? " refused the credentials of the proxy URL (" + status + ")"
                                           : " asks for credentials and the proxy URL has none (" + status + ")"));
  if (code / 100 != 2) co_return Fail(who + " refused CONNECT " + target + ": " + status);
  if (rest.empty()) co_return conn;
  co_return std::shared_ptr<Stream>(std::make_shared<PrefixedStream>(std::move(conn), std::move(rest)));
}

}  // namespace vx::p2p
