#include "worker/stream_bridge.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vx::worker {

namespace asio = boost::asio;

BridgedStream::BridgedStream(asio::any_io_executor home, std::shared_ptr<p2p::Stream> inner)
    : home_(std::move(home)), inner_(std::move(inner)), protocol_(inner_->Protocol()), peer_(inner_->RemotePeer()) {}

BridgedStream::~BridgedStream() {
  // The stream's destructor talks to its connection: run it at home.
  asio::post(home_, [s = std::move(inner_)]() mutable { s.reset(); });
}

// (g++ 12 mishandles a lambda built inside a co_await expression: each is
// named first.)
asio::awaitable<Result<size_t>> BridgedStream::ReadSome(asio::mutable_buffer buf) {
  auto read = [s = inner_, buf]() { return s->ReadSome(buf); };
  co_return co_await asio::co_spawn(home_, std::move(read), asio::use_awaitable);
}

asio::awaitable<Status> BridgedStream::Write(asio::const_buffer buf) {
  auto write = [s = inner_, buf]() { return s->Write(buf); };
  co_return co_await asio::co_spawn(home_, std::move(write), asio::use_awaitable);
}

asio::awaitable<Status> BridgedStream::CloseWrite() {
  auto close = [s = inner_]() { return s->CloseWrite(); };
  co_return co_await asio::co_spawn(home_, std::move(close), asio::use_awaitable);
}

void BridgedStream::Close() {
  asio::post(home_, [s = inner_] { s->Close(); });
}

void BridgedStream::Reset() {
  asio::post(home_, [s = inner_] { s->Reset(); });
}

}  // namespace vx::worker
