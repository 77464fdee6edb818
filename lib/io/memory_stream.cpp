#include "lib/io/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/async.h"

namespace vx::io {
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

class MemoryStream : public ByteStream {
 public:
  MemoryStream(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out) : in_(std::move(in)), out_(std::move(out)) {}
  ~MemoryStream() override { Close(); }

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

 private:
  std::shared_ptr<Pipe> in_, out_;
};

}  // namespace

std::pair<std::shared_ptr<ByteStream>, std::shared_ptr<ByteStream>> MakeMemoryPair(asio::any_io_executor ex,
                                                                                   size_t capacity) {
  auto ab = std::make_shared<Pipe>(ex, capacity);
  auto ba = std::make_shared<Pipe>(ex, capacity);
  return {std::make_shared<MemoryStream>(ba, ab), std::make_shared<MemoryStream>(ab, ba)};
}

}  // namespace vx::io
