#include "lib/p2p/stream.h"

namespace vx::p2p {

namespace {
class ByteStreamListener : public io::StreamListener {
 public:
  explicit ByteStreamListener(std::shared_ptr<p2p::StreamListener> inner) : inner_(std::move(inner)) {}
  asio::awaitable<Result<std::shared_ptr<io::ByteStream>>> Accept() override {
    auto s = co_await inner_->Accept();
    if (!s) co_return Fail(s.error());
    co_return std::shared_ptr<io::ByteStream>(std::move(*s));
  }
  void Close() override { inner_->Close(); }

 private:
  std::shared_ptr<p2p::StreamListener> inner_;
};
}  // namespace

std::shared_ptr<io::StreamListener> AsByteStreams(std::shared_ptr<StreamListener> listener) {
  return std::make_shared<ByteStreamListener>(std::move(listener));
}

}  // namespace vx::p2p
