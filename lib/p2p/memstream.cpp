#include "lib/p2p/memstream.h"

#include <algorithm>
#include <cstring>

#include "lib/base/async.h"

namespace vx::p2p {
namespace {

// One direction of the pair.
struct Pipe {
  explicit Pipe(const asio::any_io_executor& ex, size_t cap) : readable(ex), writable(ex), capacity(cap) {}
  Notifier readable;
  Notifier writable;
  std::vector<uint8_t> buf;
  size_t off = 0;
  size_t capacity;
  bool write_closed = false;
  bool read_closed = false;
  bool reset = false;
  size_t Buffered() const { return buf.size() - off; }
  void Wake() {
    readable.NotifyAll();
    writable.NotifyAll();
  }
};

class MemStream : public Stream {
 public:
  MemStream(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out, std::string protocol, PeerId remote)
      : in_(std::move(in)), out_(std::move(out)), protocol_(std::move(protocol)), remote_(std::move(remote)) {}
  ~MemStream() override { Close(); }

  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer b) override {
    auto in = in_;
    while (true) {
      if (in->reset) co_return Fail(ErrStreamReset);
      if (in->Buffered() > 0) {
        size_t n = std::min(b.size(), in->Buffered());
        std::memcpy(b.data(), in->buf.data() + in->off, n);
        in->off += n;
        if (in->off == in->buf.size()) {
          in->buf.clear();
          in->off = 0;
        }
        in->writable.NotifyAll();
        co_return n;
      }
      if (in->write_closed || b.size() == 0) co_return size_t{0};
      if (in->read_closed) co_return Fail("stream closed");
      co_await in->readable.Wait();
    }
  }

  asio::awaitable<Status> Write(asio::const_buffer b) override {
    auto out = out_;
    const auto* p = static_cast<const uint8_t*>(b.data());
    size_t left = b.size();
    while (left > 0) {
      if (out->reset) co_return Fail(ErrStreamReset);
      if (out->write_closed) co_return Fail("stream closed for writing");
      if (out->read_closed) co_return Fail(ErrStreamReset);
      size_t room = out->capacity > out->Buffered() ? out->capacity - out->Buffered() : 0;
      if (room == 0) {
        co_await out->writable.Wait();
        continue;
      }
      size_t n = std::min(room, left);
      out->buf.insert(out->buf.end(), p, p + n);
      p += n;
      left -= n;
      out->readable.NotifyAll();
    }
    co_return Ok();
  }

  asio::awaitable<Status> CloseWrite() override {
    out_->write_closed = true;
    out_->Wake();
    co_return Ok();
  }

  void Close() override {
    out_->write_closed = true;
    in_->read_closed = true;
    in_->buf.clear();
    in_->off = 0;
    out_->Wake();
    in_->Wake();
  }

  void Reset() override {
    in_->reset = out_->reset = true;
    in_->buf.clear();
    in_->off = 0;
    out_->buf.clear();
    out_->off = 0;
    in_->Wake();
    out_->Wake();
  }

  std::string Protocol() const override { return protocol_; }
  PeerId RemotePeer() const override { return remote_; }

 private:
  std::shared_ptr<Pipe> in_, out_;
  std::string protocol_;
  PeerId remote_;
};

}  // namespace

std::pair<std::shared_ptr<Stream>, std::shared_ptr<Stream>> MakeStreamPair(asio::any_io_executor ex,
                                                                           MemStreamOptions opts) {
  auto ab = std::make_shared<Pipe>(ex, opts.capacity);
  auto ba = std::make_shared<Pipe>(ex, opts.capacity);
  auto first = std::make_shared<MemStream>(ba, ab, opts.protocol, opts.first_remote);
  auto second = std::make_shared<MemStream>(ab, ba, opts.protocol, opts.second_remote);
  return {first, second};
}

}  // namespace vx::p2p
