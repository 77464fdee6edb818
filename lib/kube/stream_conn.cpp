#include "lib/kube/conn.h"

namespace vx::kube {

namespace {
class OwnedStream : public Conn {
 public:
  explicit OwnedStream(std::shared_ptr<io::ByteStream> s) : s_(std::move(s)) {}
  ~OwnedStream() override { Close(); }
  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override { return s_->ReadSome(buf); }
  asio::awaitable<Status> Write(asio::const_buffer buf) override { return s_->Write(buf); }
  size_t TryWrite(asio::const_buffer buf) override { return s_->TryWrite(buf); }
  asio::awaitable<Status> CloseWrite() override { return s_->CloseWrite(); }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    s_->Close();
  }
  void Reset() override {
    if (closed_) return;
    closed_ = true;
    s_->Reset();
  }

 private:
  std::shared_ptr<io::ByteStream> s_;
  bool closed_ = false;
};
}  // namespace

std::shared_ptr<Conn> StreamConn(std::shared_ptr<io::ByteStream> stream) {
  return std::make_shared<OwnedStream>(std::move(stream));
}

}  // namespace vx::kube
