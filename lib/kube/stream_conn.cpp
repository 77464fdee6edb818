#include "lib/kube/conn.h"
#include "lib/p2p/host.h"

namespace vx::kube {

namespace {
class P2PStreamConn : public Conn {
 public:
  explicit P2PStreamConn(std::shared_ptr<p2p::Stream> s) : s_(std::move(s)) {}
  ~P2PStreamConn() override { Close(); }
  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override { return s_->ReadSome(buf); }
  asio::awaitable<Status> Write(asio::const_buffer buf) override { return s_->Write(buf); }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    s_->Close();
  }
  void Abort() override {
    if (closed_) return;
    closed_ = true;
    s_->Reset();
  }

 private:
  std::shared_ptr<p2p::Stream> s_;
  bool closed_ = false;
};
}  // namespace

std::shared_ptr<Conn> StreamConn(std::shared_ptr<p2p::Stream> stream) {
  return std::make_shared<P2PStreamConn>(std::move(stream));
}

}  // namespace vx::kube
