#include "lib/p2p/relay_stop.h"

#include "lib/p2p/protocols.h"
#include "lib/p2p/stream_io.h"

namespace vx::p2p {

asio::awaitable<std::optional<PeerId>> AnswerRelayStop(Stream& s, const PeerId& relay,
                                                       const std::function<bool(const PeerId&)>& admits,
                                                       const LogSink& log) {
  auto msg = co_await ReadLengthPrefixed(s, kMaxRelayMessage);
  if (!msg) {
    Logf(log, LogLevel::Error, "p2p: relay stop from {}: {}", relay.ToString(), msg.error().Text());
    s.Reset();
    co_return std::nullopt;
  }
  auto stop = DecodeStopMessage(*msg);
  int status = kRelayOk;
  if (!stop) {
    Logf(log, LogLevel::Error, "p2p: relay stop from {}: {}", relay.ToString(), stop.error().Text());
    status = kRelayMalformed;
  } else if (stop->type != StopType::Connect) {
    status = kRelayUnexpected;
  } else if (stop->peer.empty()) {
    status = kRelayMalformed;
  } else if (!admits(stop->peer)) {
    Logf(log, LogLevel::Warn, "p2p: refused relayed connection from {} via {}: peer not allowed", stop->peer.ToString(),
         relay.ToString());
    status = kRelayPermissionDenied;
  }
  Bytes answer = LengthPrefixed(EncodeStopStatus(status));
  auto st = co_await s.Write(asio::buffer(answer));
  if (!st || status != kRelayOk) {
    s.Close();
    co_return std::nullopt;
  }
  co_return stop->peer;
}

}  // namespace vx::p2p
