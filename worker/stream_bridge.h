// A p2p::Stream that lives on one executor (the strand of its libp2p
// connection) used from a session running on another. Bytes cross between
// the two strands in posted handlers, one per message each way, and nothing
// else is shared: on the connection's side a pump reads the stream ahead and
// a writer drains what the session wrote; each side tells the other how much
// it has taken only every kAckEvery bytes, for back-pressure. These posts are
// the one place where a session's thread and its connection's thread meet.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/async.h"
#include "lib/p2p/host.h"

namespace vx::worker {

class BridgedStream : public p2p::Stream {
 public:
  // `home` is where `inner` lives; `away` is the session's executor, where
  // this object is used. Call Start() on `away` before use.
  BridgedStream(boost::asio::any_io_executor home, boost::asio::any_io_executor away,
                std::shared_ptr<p2p::Stream> inner);
  ~BridgedStream() override;
  BridgedStream(const BridgedStream&) = delete;
  BridgedStream& operator=(const BridgedStream&) = delete;

  void Start();

  boost::asio::awaitable<Result<size_t>> ReadSome(boost::asio::mutable_buffer buf) override;
  // Returns once the bytes are handed over (or while too much is still on
  // its way, once that has gone); a write failure shows in a later call.
  boost::asio::awaitable<Status> Write(boost::asio::const_buffer buf) override;
  boost::asio::awaitable<Status> CloseWrite() override;
  void Close() override;
  void Reset() override;
  std::string Protocol() const override { return protocol_; }
  p2p::PeerId RemotePeer() const override { return peer_; }

  // Bytes either side holds for the other before it waits.
  static constexpr size_t kWindow = 256 * 1024;
  static constexpr size_t kAckEvery = 64 * 1024;

  struct Home;
  struct Away;

 private:
  std::shared_ptr<Home> home_;
  std::shared_ptr<Away> away_;
  std::string protocol_;
  p2p::PeerId peer_;
};

}  // namespace vx::worker
