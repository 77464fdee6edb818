#include "lib/p2p/memstream.h"

#include "lib/io/memory_stream.h"

namespace vx::p2p {
namespace {

// An in-memory byte stream with a protocol and a remote peer.
class MemStream : public Stream {
 public:
  MemStream(std::shared_ptr<io::ByteStream> inner, std::string protocol, PeerId remote)
      : inner_(std::move(inner)), protocol_(std::move(protocol)), remote_(std::move(remote)) {}
  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer b) override { return inner_->ReadSome(b); }
  asio::awaitable<Status> Write(asio::const_buffer b) override { return inner_->Write(b); }
  asio::awaitable<Status> CloseWrite() override { return inner_->CloseWrite(); }
  void Close() override { inner_->Close(); }
  void Reset() override { inner_->Reset(); }
  std::string Protocol() const override { return protocol_; }
  PeerId RemotePeer() const override { return remote_; }

 private:
  std::shared_ptr<io::ByteStream> inner_;
  std::string protocol_;
  PeerId remote_;
};

}  // namespace

std::pair<std::shared_ptr<Stream>, std::shared_ptr<Stream>> MakeStreamPair(asio::any_io_executor ex,
                                                                           MemStreamOptions opts) {
  auto [a, b] = io::MakeMemoryPair(ex, opts.capacity);
  return {std::make_shared<MemStream>(a, opts.protocol, opts.first_remote),
          std::make_shared<MemStream>(b, opts.protocol, opts.second_remote)};
}

}  // namespace vx::p2p
