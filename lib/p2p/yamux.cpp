#include "lib/p2p/yamux.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <cstring>

namespace vx::p2p::yamux {

namespace {
constexpr size_t kReadBuffer = 256 * 1024;
constexpr size_t kMaxFramePayload = 64 * 1024;
// Writers wait while this much is queued behind a write in progress.
constexpr size_t kHighWater = 1024 * 1024;
// Queued output beyond this while the peer keeps sending (pings, stream
// openings) but does not read our answers ends the session.
constexpr size_t kMaxQueued = 16 * 1024 * 1024;
// Round-trip time assumed until the first ping answer.
constexpr std::chrono::microseconds kDefaultRtt{10000};
// Time a closing session gives the peer to take its last frames.
constexpr std::chrono::seconds kCloseGrace{2};
}  // namespace

struct StreamState {
  StreamState(const asio::any_io_executor& ex, uint32_t id_, uint32_t window, SteadyClock::TimePoint now)
      : id(id_),
        readable(ex),
        writable(ex),
        send_window(window),
        recv_window(window),
        recv_avail(window),
        last_grant(now) {}
  uint32_t id;
  Notifier readable;
  Notifier writable;
  std::vector<uint8_t> rbuf;
  size_t roff = 0;
  // The buffer of a reader waiting for data: frames go straight into it.
  uint8_t* pending = nullptr;
  size_t pending_cap = 0, pending_got = 0;
  bool wake_counted = false;  // counted in Session::woken_readers_
  uint64_t send_window;
  uint32_t recv_window;   // the window we currently grant
  uint32_t recv_avail;    // bytes the remote may still send
  uint32_t consumed = 0;  // bytes read since the last grant
  SteadyClock::TimePoint last_grant;
  SteadyClock::TimePoint closed_at{};
  bool outbound_unacked = false;  // opened by us, no ACK yet
  bool refused = false;           // reset by the peer before it acknowledged the stream
  bool local_fin = false;
  bool remote_fin = false;
  bool reset = false;
  bool read_closed = false;
  bool conn_closed = false;
  bool removed = false;
  std::string protocol;
  size_t Buffered() const { return rbuf.size() - roff; }
  void Wake() {
    readable.NotifyAll();
    writable.NotifyAll();
  }
};

namespace {
Error ResetError(const StreamState& st) { return st.refused ? Error(ErrStreamRefused) : Error(ErrStreamReset); }
}  // namespace

// ---- stream handle ----

YamuxStream::YamuxStream(std::shared_ptr<Session> s, std::shared_ptr<StreamState> st)
    : session_(std::move(s)), st_(std::move(st)) {}
YamuxStream::~YamuxStream() { session_->CloseStream(*st_); }
asio::awaitable<Result<size_t>> YamuxStream::ReadSome(asio::mutable_buffer buf) {
  auto keep = st_;
  co_return co_await session_->Read(*keep, buf);
}
asio::awaitable<Status> YamuxStream::Write(asio::const_buffer buf) {
  auto keep = st_;
  co_return co_await session_->Write(keep, buf);
}
asio::awaitable<Status> YamuxStream::CloseWrite() {
  session_->CloseWrite(*st_);
  co_return Ok();
}
void YamuxStream::Close() { session_->CloseStream(*st_); }
void YamuxStream::Reset() { session_->ResetStream(*st_); }
std::string YamuxStream::Protocol() const { return st_->protocol; }
PeerId YamuxStream::RemotePeer() const { return session_->remote(); }
void YamuxStream::SetProtocol(std::string p) { st_->protocol = std::move(p); }
uint32_t YamuxStream::id() const { return st_->id; }

// ---- session ----

Session::Session(asio::any_io_executor ex, std::shared_ptr<Stream> conn, Options opts, PeerId remote)
    : ex_(ex),
      conn_(std::move(conn)),
      opts_(opts),
      remote_(std::move(remote)),
      next_id_(opts.client ? 1 : 2),
      acked_(ex),
      read_done_(ex),
      flushed_(ex),
      ka_timer_(ex, opts.clock),
      grace_timer_(ex, opts.clock) {}

Session::~Session() { conn_->Close(); }

void Session::Start() {
  auto self = shared_from_this();
  asio::co_spawn(
      ex_, [self]() { return self->ReadLoop(); }, asio::detached);
  asio::co_spawn(
      ex_, [self]() { return self->KeepAlive(); }, asio::detached);
}

asio::awaitable<void> Session::ReadLoop() {
  auto self = shared_from_this();
  in_.resize(kReadBuffer);
  reading_ = true;
  Status st = co_await ReadFrames();
  if (!closed_) {
    if (st) {
      Shutdown(Error(ErrConnectionClosed), false);
    } else if (st.error().Is(ErrConnectionClosed)) {
      Shutdown(st.error(), false);
    } else {
      Log(LogLevel::Error, "p2p: closing connection to " + remote_.ToString() + ": " + st.error().Text());
      Shutdown(st.error(), true, kProtocolError);
    }
  }
  // A closing session reads on, discarding, until the peer's end (or the
  // closing grace closes the connection): a socket closed with unread data
  // answers with a reset, which can drop our last frames on their way.
  while (!read_ended_) {
    auto n = co_await conn_->ReadSome(asio::buffer(in_));
    if (!n || *n == 0) read_ended_ = true;
  }
  reading_ = false;
  read_done_.NotifyAll();
}

asio::awaitable<Status> Session::Fill(size_t need) {
  if (in_end_ - in_pos_ >= need) co_return Ok();
  if (in_pos_ > 0) {
    std::memmove(in_.data(), in_.data() + in_pos_, in_end_ - in_pos_);
    in_end_ -= in_pos_;
    in_pos_ = 0;
  }
  while (in_end_ < need) {
    auto n = co_await conn_->ReadSome(asio::buffer(in_.data() + in_end_, in_.size() - in_end_));
    read_ended_ = !n || *n == 0;
    if (!n) co_return Fail(n.error());
    if (*n == 0) co_return Fail(ErrConnectionClosed);
    in_end_ += *n;
  }
  co_return Ok();
}

asio::awaitable<Status> Session::ReadFrames() {
  while (!closed_) {
    if (out_.size() > kMaxQueued) co_return Fail("yamux: peer does not read what we send");
    auto st = co_await Fill(kHeaderSize);
    if (!st) co_return st;
    auto h = DecodeHeader(std::span<const uint8_t, kHeaderSize>(in_.data() + in_pos_, kHeaderSize));
    in_pos_ += kHeaderSize;
    if (!h) co_return Fail(h.error());
    switch (h->type) {
      case Type::Data:
      case Type::WindowUpdate: {
        std::shared_ptr<StreamState> s;
        auto flags = HandleStreamFlags(*h, s);
        if (!flags) co_return flags;
        if (h->type == Type::Data) {
          auto d = co_await HandleData(*h, s.get());
          if (!d) co_return d;
        } else if (s && !s->removed) {
          s->send_window += h->length;
          if (s->send_window > UINT32_MAX) co_return Fail("yamux: send window overflow");
          s->writable.NotifyAll();
        }
        if (s && (h->flags & kFin) && !s->remote_fin) {
          s->remote_fin = true;
          WakeReader(*s);
          MaybeRemove(*s);
        }
        break;
      }
      case Type::Ping:
        if (h->stream_id != 0) co_return Fail("yamux: ping on a stream");
        if (h->flags & kSyn) {
          Enqueue(Header{Type::Ping, kAck, 0, h->length});
          Kick();
        } else if ((h->flags & kAck) && ping_outstanding_ && h->length == ping_id_) {
          ping_outstanding_ = false;
          rtt_ = std::chrono::duration_cast<std::chrono::microseconds>(opts_.clock.Now() - ping_sent_);
        }
        break;
      case Type::GoAway:
        if (h->stream_id != 0) co_return Fail("yamux: go away on a stream");
        remote_goaway_ = true;
        acked_.NotifyAll();  // openers waiting for the backlog give up
        if (h->length != kNormal)
          Log(LogLevel::Debug, "p2p: " + remote_.ToString() + " is going away with code " + std::to_string(h->length));
        break;
    }
  }
  co_return Ok();
}

Status Session::HandleStreamFlags(const Header& h, std::shared_ptr<StreamState>& st) {
  if (h.stream_id == 0) return Fail("yamux: data on stream 0");
  auto it = streams_.find(h.stream_id);
  if (h.flags & kSyn) {
    bool remote_parity = (h.stream_id % 2 == 1) != opts_.client;
    if (!remote_parity) return Fail("yamux: remote opened a stream with our ID parity");
    if (it != streams_.end()) return Fail("yamux: duplicate stream ID " + std::to_string(h.stream_id));
    if (streams_.size() >= opts_.max_streams || !on_stream || closed_ || refusing_) {
      Enqueue(Header{Type::WindowUpdate, kRst, h.stream_id, 0});
      Kick();
      return Ok();  // payload, if any, is discarded
    }
    st = std::make_shared<StreamState>(ex_, h.stream_id, opts_.initial_window, opts_.clock.Now());
    streams_[h.stream_id] = st;
    Enqueue(Header{Type::WindowUpdate, kAck, h.stream_id, 0});
    Kick();
    auto handle = std::make_shared<YamuxStream>(shared_from_this(), st);
    on_stream(handle);
    return Ok();
  }
  if (it == streams_.end()) return Ok();  // a stream we already forgot: ignore
  st = it->second;
  if ((h.flags & kAck) && st->outbound_unacked) {
    st->outbound_unacked = false;
    --unacked_;
    acked_.NotifyAll();
  }
  if (h.flags & kRst) {
    st->reset = true;
    st->refused = st->outbound_unacked;
    DropBuffered(*st);
    st->Wake();
    Remove(st->id);
  }
  return Ok();
}

asio::awaitable<Status> Session::HandleData(const Header& h, StreamState* st) {
  size_t left = h.length;
  bool keep = st && !st->removed && !st->reset;
  if (keep) {
    if (h.length > st->recv_avail) co_return Fail("yamux: peer exceeded the receive window");
    st->recv_avail -= h.length;
    if (!st->read_closed && buffered_ + h.length > opts_.max_buffered) {
      // Within each stream's window, but more unread data than the whole
      // connection may hold: this stream goes, the others keep theirs.
      Log(LogLevel::Debug, "p2p: resetting stream " + std::to_string(st->id) + " from " + remote_.ToString() +
                               ": too much unread data on the connection");
      ResetStream(*st);
      keep = false;
    }
  }
  while (left > 0) {
    if (in_pos_ == in_end_) {
      in_pos_ = in_end_ = 0;
      auto n = co_await conn_->ReadSome(asio::buffer(in_));
      read_ended_ = !n || *n == 0;
      if (!n) co_return Fail(n.error());
      if (*n == 0) co_return Fail(ErrConnectionClosed);
      in_end_ = *n;
    }
    // The stream may have been reset or the session closed while we waited
    // for the rest of the frame: what is left of it is discarded, or the
    // connection's unread-data count would grow for a stream that is gone.
    keep = keep && !st->removed && !st->reset;
    size_t take = std::min(left, in_end_ - in_pos_);
    if (keep && !st->read_closed && st->pending && st->Buffered() == 0 && st->pending_got < st->pending_cap) {
      size_t direct = std::min(take, st->pending_cap - st->pending_got);
      std::memcpy(st->pending + st->pending_got, in_.data() + in_pos_, direct);
      st->pending_got += direct;
      in_pos_ += direct;
      left -= direct;
      take -= direct;
    }
    if (take == 0) continue;
    if (keep && !st->read_closed) {
      if (st->roff > 0 && st->roff == st->rbuf.size()) {
        st->rbuf.clear();
        st->roff = 0;
      }
      st->rbuf.insert(st->rbuf.end(), in_.data() + in_pos_, in_.data() + in_pos_ + take);
      buffered_ += take;
    } else if (keep) {
      st->consumed += static_cast<uint32_t>(take);  // discarded after Close: give the window back
    }
    in_pos_ += take;
    left -= take;
  }
  if (keep) {
    if (st->read_closed) MaybeGrantWindow(*st);
    WakeReader(*st);
  }
  co_return Ok();
}

void Session::WakeReader(StreamState& st) {
  if (st.pending && !st.wake_counted) {
    st.wake_counted = true;
    ++woken_readers_;
  }
  st.readable.NotifyAll();
}

void Session::ReaderResumed(StreamState& st) {
  if (!st.wake_counted) return;
  st.wake_counted = false;
  --woken_readers_;
}

void Session::MaybeGrantWindow(StreamState& st) {
  if (st.reset || st.remote_fin || st.removed || closed_) return;
  if (st.consumed < st.recv_window / 2 && !(st.read_closed && st.consumed > 0)) return;
  uint32_t delta = st.consumed;
  auto now = opts_.clock.Now();
  auto rtt = rtt_.count() > 0 ? rtt_ : kDefaultRtt;
  // A window that is used up within a couple of round trips limits the
  // stream's throughput: double it, within the per-stream and session limits.
  if (!st.read_closed && now - st.last_grant < 2 * rtt && st.recv_window < opts_.max_window) {
    uint32_t grow = std::min(st.recv_window, opts_.max_window - st.recv_window);
    if (window_growth_ + grow <= opts_.max_window_growth) {
      st.recv_window += grow;
      window_growth_ += grow;
      delta += grow;
    }
  }
  st.last_grant = now;
  st.recv_avail += delta;
  st.consumed = 0;
  Enqueue(Header{Type::WindowUpdate, 0, st.id, delta});
  KickNow();
}

asio::awaitable<Result<size_t>> Session::Read(StreamState& st, asio::mutable_buffer buf) {
  auto self = shared_from_this();
  while (true) {
    if (st.Buffered() > 0) {
      size_t n = std::min(buf.size(), st.Buffered());
      std::memcpy(buf.data(), st.rbuf.data() + st.roff, n);
      st.roff += n;
      buffered_ -= n;
      if (st.roff == st.rbuf.size()) {
        st.rbuf.clear();
        st.roff = 0;
        // A reader that keeps up holds one frame at a time; memory left from
        // a burst goes back.
        if (st.rbuf.capacity() > kMaxFramePayload) st.rbuf.shrink_to_fit();
      } else if (st.roff > 1024 * 1024 && st.roff * 2 > st.rbuf.size()) {
        st.rbuf.erase(st.rbuf.begin(), st.rbuf.begin() + static_cast<std::ptrdiff_t>(st.roff));
        st.roff = 0;
      }
      st.consumed += static_cast<uint32_t>(n);
      MaybeGrantWindow(st);
      co_return n;
    }
    if (st.reset) co_return Fail(ResetError(st));
    if (st.remote_fin) co_return size_t{0};
    if (st.conn_closed) co_return Fail(ErrConnectionClosed);
    if (st.read_closed) co_return Fail("stream closed");
    if (st.removed) co_return Fail(ErrStreamReset);
    if (buf.size() == 0) co_return size_t{0};
    bool direct = st.pending == nullptr;  // one reader at a time gets data delivered
    if (direct) {
      st.pending = static_cast<uint8_t*>(buf.data());
      st.pending_cap = buf.size();
      st.pending_got = 0;
    }
    co_await st.readable.Wait();
    ReaderResumed(st);
    if (direct) {
      size_t got = st.pending_got;
      st.pending = nullptr;
      st.pending_cap = st.pending_got = 0;
      if (got > 0) {
        st.consumed += static_cast<uint32_t>(got);
        MaybeGrantWindow(st);
        co_return got;
      }
    }
  }
}

asio::awaitable<Status> Session::Write(std::shared_ptr<StreamState> sp, asio::const_buffer buf) {
  auto self = shared_from_this();
  StreamState& st = *sp;
  const auto* p = static_cast<const uint8_t*>(buf.data());
  size_t left = buf.size();
  while (left > 0) {
    // Every way a stream or its session ends wakes st.writable, so a writer
    // waiting below always comes back here and sees why.
    if (st.reset) co_return Fail(ResetError(st));
    if (st.conn_closed || closed_) co_return Fail(ErrConnectionClosed);
    if (st.local_fin) co_return Fail("stream closed for writing");
    if (st.removed) co_return Fail(ErrStreamReset);
    if (st.send_window == 0) {
      Kick();  // what is queued must reach the peer for it to grant more
      co_await st.writable.Wait();
      continue;
    }
    // One flusher writes for all streams; writers wait while the queue is
    // long, so it never holds much more than kHighWater of data.
    if (out_.size() > kHighWater) {
      Kick();
      drain_waiters_.push_back(sp);
      co_await st.writable.Wait();
      continue;
    }
    size_t n = std::min({left, static_cast<size_t>(st.send_window), kMaxFramePayload});
    st.send_window -= n;
    Enqueue(Header{Type::Data, 0, st.id, static_cast<uint32_t>(n)}, p, n);
    p += n;
    left -= n;
  }
  KickNow();
  if (closed_) co_return Fail(ErrConnectionClosed);
  co_return Ok();
}

void Session::CloseWrite(StreamState& st) {
  if (st.local_fin || st.reset || st.removed || closed_) return;
  st.local_fin = true;
  Enqueue(Header{Type::WindowUpdate, kFin, st.id, 0});
  Kick();
  MaybeRemove(st);
}

void Session::CloseStream(StreamState& st) {
  if (st.removed || st.reset) return;
  CloseWrite(st);
  if (st.removed) return;
  st.read_closed = true;
  st.closed_at = opts_.clock.Now();
  st.consumed += static_cast<uint32_t>(st.Buffered());
  DropBuffered(st);
  MaybeGrantWindow(st);
  st.Wake();
}

void Session::ResetStream(StreamState& st) {
  if (st.removed || st.reset) return;
  st.reset = true;
  DropBuffered(st);
  if (!closed_) {
    Enqueue(Header{Type::WindowUpdate, kRst, st.id, 0});
    Kick();
  }
  st.Wake();
  Remove(st.id);
}

void Session::DropBuffered(StreamState& st) {
  if (!closed_) buffered_ -= st.Buffered();
  st.pending_got = 0;  // delivered to a waiting reader, but the stream is gone
  st.rbuf.clear();
  st.rbuf.shrink_to_fit();
  st.roff = 0;
}

void Session::Log(LogLevel level, const std::string& text) const {
  if (opts_.log) opts_.log(level, text);
}

void Session::MaybeRemove(StreamState& st) {
  if (st.local_fin && st.remote_fin) Remove(st.id);
}

void Session::Remove(uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  it->second->removed = true;
  ReaderResumed(*it->second);  // whether or not its reader ever runs again
  it->second->Wake();
  if (it->second->outbound_unacked) {  // refused or abandoned before the ACK
    it->second->outbound_unacked = false;
    --unacked_;
    acked_.NotifyAll();
  }
  window_growth_ -= it->second->recv_window - opts_.initial_window;
  streams_.erase(it);
}

asio::awaitable<Result<std::shared_ptr<YamuxStream>>> Session::Open() {
  auto self = shared_from_this();
  while (!closed_ && !remote_goaway_ && unacked_ >= opts_.max_ack_backlog) co_await acked_.Wait();
  if (closed_) co_return Fail(ErrConnectionClosed);
  if (remote_goaway_) co_return Fail("yamux: the peer is going away");
  if (streams_.size() >= opts_.max_streams) co_return Fail("yamux: too many streams");
  if (next_id_ > UINT32_MAX - 2) co_return Fail("yamux: stream IDs exhausted");
  uint32_t id = next_id_;
  next_id_ += 2;
  auto st = std::make_shared<StreamState>(ex_, id, opts_.initial_window, opts_.clock.Now());
  streams_[id] = st;
  st->outbound_unacked = true;
  ++unacked_;
  Enqueue(Header{Type::WindowUpdate, kSyn, id, 0});
  Kick();
  co_return std::make_shared<YamuxStream>(self, st);
}

void Session::Enqueue(const Header& h, const uint8_t* data, size_t len) {
  uint8_t hdr[kHeaderSize];
  EncodeHeader(h, hdr);
  out_.insert(out_.end(), hdr, hdr + kHeaderSize);
  if (len) out_.insert(out_.end(), data, data + len);
}

void Session::KickNow() {
  if (writing_ || out_.empty() || closed_) return;
  // Readers woken by the frames just read will likely write too: their
  // frames go out together with these, by the flush Kick schedules.
  if (woken_readers_ == 0) {
    size_t sent = conn_->TryWrite(asio::buffer(out_));
    if (sent == out_.size()) {
      out_.clear();
      WakeDrainWaiters();
      return;
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
  }
  Kick();
}

void Session::Kick() {
  if (writing_ || out_.empty() || closed_) return;
  auto self = shared_from_this();
  asio::co_spawn(
      ex_, [self]() { return self->Flush(); }, asio::detached);
}

asio::awaitable<void> Session::Flush() {
  auto self = shared_from_this();
  if (writing_) co_return;
  writing_ = true;
  // Stops at Shutdown; SendLastFrames writes what is left after it.
  while (!out_.empty() && !closed_) {
    std::swap(out_, sending_);
    auto st = co_await conn_->Write(asio::buffer(sending_));
    sending_.clear();
    if (sending_.capacity() > 4 * kHighWater) sending_.shrink_to_fit();
    WakeDrainWaiters();
    if (!st) {
      writing_ = false;
      flushed_.NotifyAll();
      Shutdown(st.error(), false);
      co_return;
    }
  }
  writing_ = false;
  flushed_.NotifyAll();
}

void Session::WakeDrainWaiters() {
  auto waiters = std::move(drain_waiters_);
  drain_waiters_.clear();
  for (auto& st : waiters) st->writable.NotifyAll();
}

asio::awaitable<void> Session::KeepAlive() {
  auto self = shared_from_this();
  while (!closed_) {
    ResetAbandoned();
    if (ping_outstanding_) {
      Log(LogLevel::Error, "p2p: closing connection to " + remote_.ToString() + ": keep-alive timeout");
      Shutdown(Error("yamux: keep-alive timeout"), true, kNormal);
      co_return;
    }
    ping_outstanding_ = true;
    ping_sent_ = opts_.clock.Now();
    Enqueue(Header{Type::Ping, kSyn, 0, ++ping_id_});
    Kick();
    co_await ka_timer_.WaitFor(opts_.keepalive);
  }
}

void Session::ResetAbandoned() {
  auto now = opts_.clock.Now();
  std::vector<std::shared_ptr<StreamState>> stale;
  for (auto& [id, st] : streams_)
    if (st->read_closed && now - st->closed_at > opts_.close_timeout) stale.push_back(st);
  for (auto& st : stale) ResetStream(*st);
}

void Session::Close() { Shutdown(Error(ErrConnectionClosed), true, kNormal); }

void Session::Shutdown(const Error& why, bool goaway, uint32_t code) {
  if (closed_) return;
  closed_ = true;
  ka_timer_.Cancel();
  for (auto& [id, st] : streams_) {
    st->conn_closed = true;
    st->removed = true;
    st->wake_counted = false;
    st->Wake();
  }
  streams_.clear();
  buffered_ = 0;
  woken_readers_ = 0;
  WakeDrainWaiters();
  acked_.NotifyAll();
  if (goaway) {
    Enqueue(Header{Type::GoAway, 0, 0, code});
    auto self = shared_from_this();
    asio::co_spawn(
        ex_, [self]() { return self->GracefulClose(); }, asio::detached);
  } else {
    out_.clear();
    conn_->Close();
  }
  if (on_close) {
    auto cb = std::move(on_close);
    on_close = nullptr;
    asio::post(ex_, [cb, why]() { cb(why); });
  }
  on_stream = nullptr;
}

asio::awaitable<void> Session::GracefulClose() {
  auto self = shared_from_this();
  // Best effort, without waiting on a slow peer for long: the grace starts
  // now, SendLastFrames runs once this waits.
  asio::co_spawn(
      ex_, [self]() { return self->SendLastFrames(); }, asio::detached);
  if (co_await grace_timer_.WaitFor(kCloseGrace)) conn_->Close();
}

asio::awaitable<void> Session::SendLastFrames() {
  auto self = shared_from_this();
  // The frames still queued (after the write in flight), the GoAway, TLS
  // close_notify and our half-close; then the peer's end, and close.
  while (writing_) co_await flushed_.Wait();
  Status st = Ok();
  if (!out_.empty()) {
    auto rest = std::move(out_);
    out_.clear();
    st = co_await conn_->Write(asio::buffer(rest));
  }
  if (st) st = co_await conn_->CloseWrite();
  if (st)
    while (reading_) co_await read_done_.Wait();
  grace_timer_.Cancel();
  conn_->Close();
}

}  // namespace vx::p2p::yamux
