#include "worker/stream_bridge.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/defer.hpp>
#include <cstring>

namespace vx::worker {

namespace asio = boost::asio;

namespace {
// The pump's first buffer; it grows while reads fill it, so an idle session
// holds little.
constexpr size_t kSmallRead = 2 * 1024;
constexpr size_t kLargeRead = 64 * 1024;
}  // namespace

// The connection's side: used on `ex` only.
struct BridgedStream::Home : std::enable_shared_from_this<Home> {
  Home(asio::any_io_executor e, std::shared_ptr<p2p::Stream> s) : ex(std::move(e)), inner(std::move(s)), room(ex) {}
  asio::any_io_executor ex;
  std::shared_ptr<p2p::Stream> inner;
  std::weak_ptr<Away> away;
  // reading ahead
  size_t delivered = 0;  // posted to the session, not yet acknowledged
  Notifier room;         // the session took some
  bool stopped = false;
  // writing
  struct Out {
    std::vector<char> bytes;
    enum Kind { Data, CloseWrite, Close } kind = Data;
  };
  std::deque<Out> outbox;
  bool writing = false;   // Drain is scheduled or running
  bool in_write = false;  // Drain waits inside inner->Write (for window)
  size_t written_since_ack = 0;

  asio::awaitable<void> Pump();
  void Queue(Out out);
  asio::awaitable<void> Drain();
  void Stop() {
    stopped = true;
    room.NotifyAll();
  }
};

// The session's side: used on `ex` only.
struct BridgedStream::Away {
  explicit Away(asio::any_io_executor e) : ex(std::move(e)), readable(ex), writable(ex) {}
  asio::any_io_executor ex;
  std::deque<std::vector<char>> inbox;
  size_t offset = 0;  // into inbox.front()
  bool eof = false;
  std::optional<Error> read_error;
  size_t taken_since_ack = 0;
  Notifier readable;
  // writing
  size_t in_flight = 0;  // handed to the connection's side, not yet acknowledged
  std::optional<Error> write_error;
  Notifier writable;
};

asio::awaitable<void> BridgedStream::Home::Pump() {
  auto self = shared_from_this();
  size_t size = kSmallRead;
  for (;;) {
    while (delivered >= kWindow && !stopped) co_await room.Wait();
    if (stopped) co_return;
    std::vector<char> buf(size);
    auto n = co_await inner->ReadSome(asio::buffer(buf));
    if (n && *n == buf.size()) size = kLargeRead;
    else if (n && *n < kSmallRead) size = kSmallRead;
    if (n && *n > 0) buf.resize(*n);
    else buf.clear();
    std::optional<Error> err;
    if (!n) err = n.error();
    size_t got = n ? *n : 0;
    delivered += got;
    auto away_side = away.lock();
    if (!away_side) co_return;
    asio::defer(away_side->ex, [a = away_side, buf = std::move(buf), err, got]() mutable {
      if (got > 0) a->inbox.push_back(std::move(buf));
      else if (err) a->read_error = std::move(err);
      else a->eof = true;
      a->readable.NotifyAll();
    });
    if (got == 0) co_return;
  }
}

void BridgedStream::Home::Queue(Out out) {
  outbox.push_back(std::move(out));
  if (writing) return;
  writing = true;
  auto self = shared_from_this();
  asio::co_spawn(
      ex, [self]() { return self->Drain(); }, asio::detached);
}

asio::awaitable<void> BridgedStream::Home::Drain() {
  auto self = shared_from_this();
  while (!outbox.empty()) {
    Out out = std::move(outbox.front());
    outbox.pop_front();
    Status st = Ok();
    size_t n = out.bytes.size();
    switch (out.kind) {
      case Out::Data:
        in_write = true;
        st = co_await inner->Write(asio::buffer(out.bytes));
        in_write = false;
        break;
      case Out::CloseWrite: st = co_await inner->CloseWrite(); break;
      case Out::Close: inner->Close(); break;
    }
    written_since_ack += n;
    auto away_side = away.lock();
    if (away_side && (!st || written_since_ack >= kAckEvery)) {
      size_t acked = std::exchange(written_since_ack, 0);
      std::optional<Error> err;
      if (!st) err = st.error();
      asio::defer(away_side->ex, [a = away_side, acked, err]() mutable {
        a->in_flight -= std::min(a->in_flight, acked);
        if (err && !a->write_error) a->write_error = std::move(err);
        a->writable.NotifyAll();
      });
    }
    if (!st) {
      outbox.clear();
      break;
    }
  }
  writing = false;
}

BridgedStream::BridgedStream(asio::any_io_executor home, asio::any_io_executor away, std::shared_ptr<p2p::Stream> inner)
    : home_(std::make_shared<Home>(std::move(home), inner)),
      away_(std::make_shared<Away>(std::move(away))),
      protocol_(inner->Protocol()),
      peer_(inner->RemotePeer()) {
  home_->away = away_;
}

BridgedStream::~BridgedStream() {
  // The stream's destructor talks to its connection: the last reference
  // goes at home, after what is still queued for it.
  auto ex = home_->ex;
  asio::defer(ex, [h = std::move(home_)] {
    h->Stop();
    h->Queue({{}, Home::Out::Close});
  });
}

void BridgedStream::Start() {
  asio::co_spawn(
      home_->ex, [h = home_]() { return h->Pump(); }, asio::detached);
}

asio::awaitable<Result<size_t>> BridgedStream::ReadSome(asio::mutable_buffer buf) {
  auto a = away_;
  while (a->inbox.empty() && !a->eof && !a->read_error) co_await a->readable.Wait();
  if (a->inbox.empty()) {
    if (a->read_error) co_return Fail(*a->read_error);
    co_return size_t{0};
  }
  size_t got = 0;
  auto* out = static_cast<char*>(buf.data());
  while (got < buf.size() && !a->inbox.empty()) {
    auto& front = a->inbox.front();
    size_t n = std::min(buf.size() - got, front.size() - a->offset);
    std::memcpy(out + got, front.data() + a->offset, n);
    got += n;
    a->offset += n;
    if (a->offset == front.size()) {
      a->inbox.pop_front();
      a->offset = 0;
    }
  }
  a->taken_since_ack += got;
  // The pump waits only once kWindow is out, so this goes back rarely.
  if (a->taken_since_ack >= kAckEvery) {
    asio::defer(home_->ex, [h = home_, taken = std::exchange(a->taken_since_ack, 0)] {
      h->delivered -= std::min(h->delivered, taken);
      h->room.NotifyAll();
    });
  }
  co_return got;
}

asio::awaitable<Status> BridgedStream::Write(asio::const_buffer buf) {
  auto a = away_;
  if (a->write_error) co_return Fail(*a->write_error);
  while (a->in_flight >= kWindow && !a->write_error) co_await a->writable.Wait();
  if (a->write_error) co_return Fail(*a->write_error);
  if (buf.size() == 0) co_return Ok();
  const auto* p = static_cast<const char*>(buf.data());
  a->in_flight += buf.size();
  asio::defer(home_->ex, [h = home_, bytes = std::vector<char>(p, p + buf.size())]() mutable {
    h->Queue({std::move(bytes), Home::Out::Data});
  });
  co_return Ok();
}

asio::awaitable<Status> BridgedStream::CloseWrite() {
  auto a = away_;
  if (a->write_error) co_return Fail(*a->write_error);
  asio::defer(home_->ex, [h = home_] { h->Queue({{}, Home::Out::CloseWrite}); });
  co_return Ok();
}

void BridgedStream::Close() {
  // As on the stream itself: what was handed over goes out first, unless a
  // write of it waits for window; that write ends with the close.
  asio::defer(home_->ex, [h = home_] {
    h->Stop();
    if (h->writing && !h->in_write) h->Queue({{}, Home::Out::Close});
    else h->inner->Close();
  });
}

void BridgedStream::Reset() {
  asio::defer(home_->ex, [h = home_] {
    h->Stop();
    h->outbox.clear();
    h->inner->Reset();
  });
}

}  // namespace vx::worker
