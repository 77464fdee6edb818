// A p2p::Stream that lives on one executor (the strand of its libp2p
// connection) used from a session running on another: each call hops to the
// stream's executor and the caller resumes on its own. This hand-over is the
// one place where a session's thread and its connection's thread meet.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "lib/p2p/host.h"

namespace vx::worker {

class BridgedStream : public p2p::Stream {
 public:
  // `home` is where `inner` must be used; it is also released there.
  BridgedStream(boost::asio::any_io_executor home, std::shared_ptr<p2p::Stream> inner);
  ~BridgedStream() override;
  BridgedStream(const BridgedStream&) = delete;
  BridgedStream& operator=(const BridgedStream&) = delete;

  boost::asio::awaitable<Result<size_t>> ReadSome(boost::asio::mutable_buffer buf) override;
  boost::asio::awaitable<Status> Write(boost::asio::const_buffer buf) override;
  boost::asio::awaitable<Status> CloseWrite() override;
  void Close() override;
  void Reset() override;
  std::string Protocol() const override { return protocol_; }
  p2p::PeerId RemotePeer() const override { return peer_; }

 private:
  boost::asio::any_io_executor home_;
  std::shared_ptr<p2p::Stream> inner_;
  // Fixed once the stream is accepted: read there, not across threads.
  std::string protocol_;
  p2p::PeerId peer_;
};

}  // namespace vx::worker
