#include "lib/p2p/upgrade.h"

#include <string>
#include <vector>

#include "lib/p2p/multistream.h"

namespace vx::p2p {

namespace {
bool IsTls(const std::string& p) { return p == kTlsProtocol; }
bool IsYamux(const std::string& p) { return p == kYamuxProtocol; }
}  // namespace

asio::awaitable<Result<TlsResult>> Secure(std::shared_ptr<Stream> raw, Side side, const std::shared_ptr<TlsConfig>& tls,
                                          std::optional<PeerId> expected) {
  const bool outbound = side == Side::Dialer;
  Result<std::string> sec = std::string();
  if (outbound) {
    std::vector<std::string> offer(1, kTlsProtocol);
    sec = co_await SelectAsDialer(*raw, offer);
  } else {
    sec = co_await SelectAsListener(*raw, IsTls);
  }
  if (!sec) co_return Fail(sec.error().Wrap("security negotiation"));
  co_return co_await TlsHandshake(raw, tls, outbound, expected);
}

asio::awaitable<Status> NegotiateMuxer(const TlsResult& secured, Side side) {
  if (!secured.early_muxer.empty()) co_return Ok();
  Result<std::string> mux = std::string();
  if (side == Side::Dialer) {
    std::vector<std::string> offer(1, kYamuxProtocol);
    mux = co_await SelectAsDialer(*secured.conn, offer);
  } else {
    mux = co_await SelectAsListener(*secured.conn, IsYamux);
  }
  if (!mux) co_return Fail(mux.error().Wrap("muxer negotiation"));
  co_return Ok();
}

}  // namespace vx::p2p
