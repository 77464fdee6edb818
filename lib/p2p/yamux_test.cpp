// The yamux session against a scripted peer on the other end of a memory pipe.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include <boost/asio/write.hpp>

#include "lib/p2p/memstream.h"
#include "lib/p2p/stream_io.h"
#include "lib/p2p/tcp_conn.h"
#include "lib/p2p/yamux.h"

namespace vx::p2p::yamux {
namespace {

// Named constructors: g++ 12 miscompiles braced lists inside co_await.
Header H(Type t, uint16_t flags, uint32_t id, uint32_t len) { return Header{t, flags, id, len}; }
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Frame {
  Header h;
  Bytes payload;
};

class Script {
 public:
  explicit Script(std::shared_ptr<Stream> s) : s_(std::move(s)) {}
  asio::awaitable<void> Send(Header h, const Bytes& payload = {}) {
    h.length = h.type == Type::Data ? static_cast<uint32_t>(payload.size()) : h.length;
    Bytes out(kHeaderSize);
    EncodeHeader(h, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    co_await s_->Write(asio::buffer(out));
  }
  // A frame header as given (a data frame may claim more than follows) and
  // then whatever bytes, so a frame can arrive in pieces.
  asio::awaitable<void> SendHeader(Header h) {
    Bytes out(kHeaderSize);
    EncodeHeader(h, out.data());
    co_await s_->Write(asio::buffer(out));
  }
  asio::awaitable<void> SendBytes(const Bytes& b) { co_await s_->Write(asio::buffer(b)); }
  // The peer's end of the connection goes away.
  void Hangup() { s_->Close(); }
  // The next frame that is not a keep-alive ping of the session.
  asio::awaitable<Result<Frame>> Next() {
    while (true) {
      auto f = co_await NextAny();
      if (f && f->h.type == Type::Ping && (f->h.flags & kSyn)) continue;
      co_return f;
    }
  }
  // The next frame, whatever it is.
  asio::awaitable<Result<Frame>> NextAny() {
    uint8_t hdr[kHeaderSize];
    auto st = co_await ReadExact(*s_, asio::buffer(hdr));
    if (!st) co_return Fail(st.error());
    auto h = DecodeHeader(std::span<const uint8_t, kHeaderSize>(hdr, kHeaderSize));
    if (!h) co_return Fail(h.error());
    Frame f{*h, {}};
    if (h->type == Type::Data && h->length > 0) {
      f.payload.resize(h->length);
      auto p = co_await ReadExact(*s_, asio::buffer(f.payload));
      if (!p) co_return Fail(p.error());
    }
    co_return f;
  }

 private:
  std::shared_ptr<Stream> s_;
};

// Runs body(session, script) with a client session on one end of a pipe
// that holds pipe_capacity bytes per direction.
template <class F>
void WithSession(F body, Options opts = {}, size_t pipe_capacity = 4 << 20) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        MemStreamOptions mo;
        mo.capacity = pipe_capacity;
        auto [a, b] = MakeStreamPair(ex, mo);
        auto session = std::make_shared<Session>(ex, a, opts, PeerId{});
        std::vector<std::shared_ptr<YamuxStream>> inbound;
        session->on_stream = [&](std::shared_ptr<YamuxStream> s) { inbound.push_back(s); };
        session->Start();
        Script script(b);
        co_await body(*session, script, inbound);
        session->Close();
        done = true;
      },
      asio::detached);
  io.run_for(std::chrono::seconds(20));
  EXPECT_TRUE(done);
}

using Inbound = std::vector<std::shared_ptr<YamuxStream>>;

// Waits up to `ms` milliseconds for pred() to hold.
template <class P>
asio::awaitable<bool> Eventually(P pred, int ms = 2000) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < ms / 10 && !pred(); ++i) {
    asio::steady_timer t(ex, std::chrono::milliseconds(10));
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return pred();
}

// Lets whatever the session has ready to run (on the same executor) run.
asio::awaitable<void> Settle() {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < 10; ++i) co_await asio::post(ex, asio::use_awaitable);
}

// A writer on its own coroutine; *result is set when Write returns.
std::shared_ptr<std::optional<Status>> StartWriter(const std::shared_ptr<YamuxStream>& st, size_t bytes,
                                                   const asio::any_io_executor& ex) {
  auto result = std::make_shared<std::optional<Status>>();
  asio::co_spawn(
      ex,
      [st, bytes, result]() -> asio::awaitable<void> {
        Bytes data(bytes, 7);
        *result = co_await st->Write(asio::buffer(data));
      },
      asio::detached);
  return result;
}

// Reads frames until the session has sent the whole initial window on stream 1.
asio::awaitable<void> TakeWindow(Script& peer) {
  size_t got = 0;
  while (got < kInitialWindow) {
    auto f = co_await peer.Next();
    if (!f) co_return;
    got += f->payload.size();
  }
}

TEST(Yamux, OpenSendReceiveAndHalfClose) {
  WithSession([](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
    auto st = co_await s.Open();
    EXPECT_TRUE(st.has_value());
    auto syn = co_await peer.Next();
    EXPECT_EQ(syn->h.type, Type::WindowUpdate);
    EXPECT_EQ(syn->h.flags, kSyn);
    EXPECT_EQ(syn->h.stream_id, 1u);
    co_await peer.Send(H(Type::Data, kAck, 1, 0), B("hi"));
    char buf[8];
    auto n = co_await (*st)->ReadSome(asio::buffer(buf));
    EXPECT_EQ(n.value_or(0), 2u);
    co_await (*st)->Write(asio::buffer("abc", 3));
    auto data = co_await peer.Next();
    EXPECT_EQ(data->h.type, Type::Data);
    EXPECT_EQ(data->payload, B("abc"));
    co_await (*st)->CloseWrite();
    auto fin = co_await peer.Next();
    EXPECT_TRUE(fin->h.flags & kFin);
    // Still readable after our half-close, until the peer's FIN.
    co_await peer.Send(H(Type::Data, 0, 1, 0), B("x"));
    co_await peer.Send(H(Type::WindowUpdate, kFin, 1, 0));
    n = co_await (*st)->ReadSome(asio::buffer(buf));
    EXPECT_EQ(n.value_or(0), 1u);
    n = co_await (*st)->ReadSome(asio::buffer(buf));
    EXPECT_EQ(n.value_or(99), 0u);
    EXPECT_EQ(s.stream_count(), 0u);
  });
}

TEST(Yamux, SendWindowLimitsTheWriter) {
  WithSession([](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
    auto st = (co_await s.Open()).value();
    co_await peer.Next();  // SYN
    auto ex = co_await asio::this_coro::executor;
    auto written = std::make_shared<bool>(false);
    asio::co_spawn(
        ex,
        [st, written]() -> asio::awaitable<void> {
          Bytes big(300 * 1024, 7);
          auto r = co_await st->Write(asio::buffer(big));
          *written = r.has_value();
        },
        asio::detached);
    size_t got = 0;
    while (got < kInitialWindow) {
      auto f = co_await peer.Next();
      if (!f) co_return;
      got += f->payload.size();
    }
    EXPECT_EQ(got, kInitialWindow);  // not a byte more before credit
    EXPECT_FALSE(*written);
    co_await peer.Send(H(Type::WindowUpdate, 0, 1, 100 * 1024));
    while (got < 300 * 1024) {
      auto f = co_await peer.Next();
      if (!f) co_return;
      got += f->payload.size();
    }
    EXPECT_EQ(got, 300u * 1024);
  });
}

// Whatever ends a stream or its session, a writer waiting for send window
// (or for the session's queue to drain) returns with an error.
TEST(Yamux, BlockedWriterEndsWithItsStream) {
  using Trigger = std::function<asio::awaitable<void>(Session&, Script&, std::shared_ptr<YamuxStream>)>;
  struct Case {
    const char* name;
    Trigger trigger;
  } cases[] = {
      {"peer closes, then we close",
       [](Session&, Script& peer, std::shared_ptr<YamuxStream> st) -> asio::awaitable<void> {
         co_await peer.Send(H(Type::WindowUpdate, kFin, 1, 0));
         char buf[1];
         auto n = co_await st->ReadSome(asio::buffer(buf));
         EXPECT_EQ(n.value_or(99), 0u);
         st->Close();  // both sides closed: the stream is removed
       }},
      {"we close",
       [](Session&, Script&, std::shared_ptr<YamuxStream> st) -> asio::awaitable<void> {
         st->Close();
         co_return;
       }},
      {"peer resets",
       [](Session&, Script& peer, std::shared_ptr<YamuxStream>) -> asio::awaitable<void> {
         co_await peer.Send(H(Type::WindowUpdate, kRst, 1, 0));
       }},
      {"we reset",
       [](Session&, Script&, std::shared_ptr<YamuxStream> st) -> asio::awaitable<void> {
         st->Reset();
         co_return;
       }},
      {"session closed",
       [](Session& s, Script&, std::shared_ptr<YamuxStream>) -> asio::awaitable<void> {
         s.Close();
         co_return;
       }},
      {"peer goes away and hangs up",
       [](Session&, Script& peer, std::shared_ptr<YamuxStream>) -> asio::awaitable<void> {
         co_await peer.Send(H(Type::GoAway, 0, 0, kNormal));
         peer.Hangup();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithSession([&](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto st = (co_await s.Open()).value();
      co_await peer.Next();  // SYN
      co_await peer.Send(H(Type::WindowUpdate, kAck, 1, 0));
      auto result = StartWriter(st, kInitialWindow + 1000, ex);
      co_await TakeWindow(peer);
      EXPECT_FALSE(result->has_value());
      co_await c.trigger(s, peer, st);
      EXPECT_TRUE(co_await Eventually([&] { return result->has_value(); }));
      if (result->has_value()) {
        EXPECT_FALSE(result->value().has_value());
      }
    });
  }
}

TEST(Yamux, WriterWaitingForTheQueueEndsWhenReset) {
  // A pipe the peer does not read: the session's queue fills, the writer waits for it.
  WithSession(
      [](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto st = (co_await s.Open()).value();
        co_await peer.Send(H(Type::WindowUpdate, kAck, 1, 8 << 20));
        auto result = StartWriter(st, 8 << 20, ex);
        EXPECT_FALSE(co_await Eventually([&] { return result->has_value(); }, 100));
        co_await peer.Send(H(Type::WindowUpdate, kRst, 1, 0));
        EXPECT_TRUE(co_await Eventually([&] { return result->has_value(); }));
        if (result->has_value()) {
          EXPECT_TRUE(!result->value() && result->value().error().Is(ErrStreamReset));
        }
      },
      {}, 64 * 1024);
}

TEST(Yamux, BlockedReaderEndsWhenWeClose) {
  WithSession([](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto st = (co_await s.Open()).value();
    co_await peer.Next();  // SYN
    auto result = std::make_shared<std::optional<Result<size_t>>>();
    asio::co_spawn(
        ex,
        [st, result]() -> asio::awaitable<void> {
          char buf[16];
          *result = co_await st->ReadSome(asio::buffer(buf));
        },
        asio::detached);
    EXPECT_FALSE(co_await Eventually([&] { return result->has_value(); }, 100));
    st->Close();
    EXPECT_TRUE(co_await Eventually([&] { return result->has_value(); }));
  });
}

// A peer that resets streams it never acknowledged is refusing them.
TEST(Yamux, ResetBeforeAckIsARefusal) {
  WithSession([](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
    auto refused = (co_await s.Open()).value();
    co_await peer.Next();  // SYN 1
    auto accepted = (co_await s.Open()).value();
    co_await peer.Next();  // SYN 3
    co_await peer.Send(H(Type::WindowUpdate, kRst, 1, 0));
    co_await peer.Send(H(Type::WindowUpdate, kAck, 3, 0));
    co_await peer.Send(H(Type::WindowUpdate, kRst, 3, 0));
    char buf[1];
    auto r = co_await refused->ReadSome(asio::buffer(buf));
    EXPECT_TRUE(!r && r.error().Is(ErrStreamRefused)) << (r ? "read" : r.error().Text());
    auto w = co_await refused->Write(asio::buffer("x", 1));
    EXPECT_TRUE(!w && w.error().Text() == "stream refused by peer");
    r = co_await accepted->ReadSome(asio::buffer(buf));
    EXPECT_TRUE(!r && r.error().Is(ErrStreamReset) && !r.error().Is(ErrStreamRefused));
  });
}

// Closing while a write is in flight still sends what was queued, then the
// GoAway, then ends the connection cleanly.
TEST(Yamux, CloseWithAWriteInFlightSendsEverythingThenGoAway) {
  WithSession(
      [](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto st = (co_await s.Open()).value();
        auto result = StartWriter(st, 200 * 1024, ex);
        EXPECT_TRUE(co_await Eventually([&] { return result->has_value(); }));  // queued, pipe full
        s.Close();
        size_t data = 0;
        bool goaway = false;
        while (true) {
          auto f = co_await peer.Next();
          if (!f) break;  // end of the connection
          EXPECT_FALSE(goaway) << "frame after the GoAway";
          if (f->h.type == Type::Data) data += f->payload.size();
          if (f->h.type == Type::GoAway) goaway = true;
        }
        EXPECT_EQ(data, 200u * 1024);
        EXPECT_TRUE(goaway);
      },
      {}, 16 * 1024);
}

// Unread data is bounded per connection, not only per stream: the stream
// that would pass the bound is reset, the others keep what they have.
TEST(Yamux, UnreadDataOfAConnectionIsBounded) {
  Options o;
  o.max_buffered = kInitialWindow + 1000;
  WithSession(
      [](Session&, Script& peer, Inbound& in) -> asio::awaitable<void> {
        co_await peer.Send(H(Type::WindowUpdate, kSyn, 2, 0));
        co_await peer.Send(H(Type::WindowUpdate, kSyn, 4, 0));
        co_await peer.Next();  // ACK 2
        co_await peer.Next();  // ACK 4
        co_await peer.Send(H(Type::Data, 0, 2, 0), Bytes(kInitialWindow, 1));
        co_await peer.Send(H(Type::Data, 0, 4, 0), Bytes(2000, 2));
        auto rst = co_await peer.Next();
        EXPECT_EQ(rst->h.stream_id, 4u);
        EXPECT_TRUE(rst->h.flags & kRst);
        if (in.size() != 2) co_return;
        std::vector<uint8_t> buf(kInitialWindow);
        auto st = co_await ReadExact(*in[0], asio::buffer(buf));
        EXPECT_TRUE(st.has_value());
        char one[1];
        auto r = co_await in[1]->ReadSome(asio::buffer(one));
        EXPECT_TRUE(!r && r.error().Is(ErrStreamReset));
        // Read data no longer counts: a new stream may fill its window.
        co_await peer.Send(H(Type::WindowUpdate, kSyn, 6, 0));
        co_await peer.Send(H(Type::Data, 0, 6, 0), Bytes(kInitialWindow, 3));
        co_await peer.Send(H(Type::Ping, kSyn, 0, 7));
        auto f = co_await peer.Next();  // the ACK of 6, not a reset
        while (f && f->h.type == Type::WindowUpdate && f->h.stream_id == 2) f = co_await peer.Next();
        EXPECT_EQ(f->h.stream_id, 6u);
        EXPECT_EQ(f->h.flags, kAck);
      },
      o);
}

// A stream reset while the rest of a data frame is on its way: the rest is
// discarded and not counted as unread data, so a connection whose streams
// are aborted mid-frame again and again keeps carrying data.
TEST(Yamux, StreamsResetMidFrameGiveBackTheirUnreadData) {
  Options o;
  o.max_buffered = 2 * kInitialWindow;
  WithSession(
      [](Session&, Script& peer, Inbound& in) -> asio::awaitable<void> {
        uint32_t id = 2;
        for (int round = 0; round < 20; ++round, id += 2) {
          co_await peer.Send(H(Type::WindowUpdate, kSyn, id, 0));
          auto ack = co_await peer.Next();
          EXPECT_EQ(ack->h.flags, kAck);
          co_await peer.SendHeader(H(Type::Data, 0, id, kInitialWindow));
          co_await peer.SendBytes(Bytes(1000, 1));
          co_await Settle();
          in.back()->Reset();
          auto rst = co_await peer.Next();
          EXPECT_TRUE(rst->h.flags & kRst);
          co_await peer.SendBytes(Bytes(kInitialWindow - 1000, 1));
        }
        // An echo on a new stream still gets its whole window through.
        co_await peer.Send(H(Type::WindowUpdate, kSyn, id, 0));
        co_await peer.Next();  // ACK
        co_await peer.Send(H(Type::Data, 0, id, 0), Bytes(kInitialWindow, 3));
        std::vector<uint8_t> buf(kInitialWindow);
        auto read = co_await ReadExact(*in.back(), asio::buffer(buf));
        EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().Text());
        if (!read) co_return;
        auto wrote = co_await in.back()->Write(asio::buffer(buf));
        EXPECT_TRUE(wrote.has_value());
        size_t echoed = 0;
        while (echoed < kInitialWindow) {
          auto f = co_await peer.Next();
          if (!f) break;
          EXPECT_FALSE(f->h.flags & kRst);
          if (f->h.type == Type::Data && f->h.stream_id == id) echoed += f->payload.size();
        }
        EXPECT_EQ(echoed, kInitialWindow);
      },
      o);
}

TEST(Yamux, ReadingGrantsWindowAndGrowsIt) {
  WithSession([](Session& s, Script& peer, Inbound& in) -> asio::awaitable<void> {
    co_await peer.Send(H(Type::WindowUpdate, kSyn, 2, 0));
    auto ack = co_await peer.Next();
    EXPECT_EQ(ack->h.flags, kAck);
    EXPECT_EQ(in.size(), 1u);
    if (in.empty()) co_return;
    Bytes chunk(kInitialWindow, 1);
    co_await peer.Send(H(Type::Data, 0, 2, 0), chunk);
    std::vector<uint8_t> buf(kInitialWindow);
    auto st = co_await ReadExact(*in[0], asio::buffer(buf));
    EXPECT_TRUE(st.has_value());
    auto upd = co_await peer.Next();
    EXPECT_EQ(upd->h.type, Type::WindowUpdate);
    // A window used up at once is doubled: the grant covers what was read plus the growth.
    EXPECT_GT(upd->h.length, kInitialWindow / 2);
    EXPECT_TRUE(s.stream_count() == 1);
  });
}

TEST(Yamux, ProtocolViolationsCloseTheSession) {
  struct Case {
    const char* name;
    Header h;
    Bytes payload;
  } cases[] = {
      {"window exceeded", H(Type::Data, kSyn, 2, 0), Bytes(kInitialWindow + 1, 0)},
      {"our parity", H(Type::WindowUpdate, kSyn, 3, 0), {}},
      {"bad type", H(static_cast<Type>(9), 0, 0, 0), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithSession([&](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
      if (c.h.type == Type::Data) {
        co_await peer.Send(c.h, c.payload);
      } else {
        co_await peer.Send(c.h);
      }
      while (true) {
        auto f = co_await peer.Next();
        if (!f) break;
        if (f->h.type == Type::GoAway) {
          EXPECT_EQ(f->h.length, kProtocolError);
          break;
        }
      }
      EXPECT_TRUE(s.closed());
    });
  }
}

TEST(Yamux, PingResetGoAwayAndStreamLimit) {
  Options o;
  o.max_streams = 1;
  WithSession(
      [](Session& s, Script& peer, Inbound& in) -> asio::awaitable<void> {
        co_await peer.Send(H(Type::Ping, kSyn, 0, 42));
        auto pong = co_await peer.Next();
        EXPECT_EQ(pong->h.type, Type::Ping);
        EXPECT_EQ(pong->h.flags, kAck);
        EXPECT_EQ(pong->h.length, 42u);

        co_await peer.Send(H(Type::WindowUpdate, kSyn, 2, 0));
        co_await peer.Next();  // ACK
        co_await peer.Send(H(Type::WindowUpdate, kSyn, 4, 0));
        auto rst = co_await peer.Next();
        EXPECT_EQ(rst->h.stream_id, 4u);
        EXPECT_EQ(rst->h.flags, kRst);
        EXPECT_EQ(in.size(), 1u);

        co_await peer.Send(H(Type::WindowUpdate, kRst, 2, 0));
        char buf[1];
        auto r = co_await in[0]->ReadSome(asio::buffer(buf));
        EXPECT_TRUE(!r && r.error().Is(ErrStreamReset));
        auto w = co_await in[0]->Write(asio::buffer("x", 1));
        EXPECT_FALSE(w.has_value());

        co_await peer.Send(H(Type::GoAway, 0, 0, kNormal));
        co_await peer.Send(H(Type::Ping, kSyn, 0, 43));
        co_await peer.Next();  // the pong shows the GoAway was read
        auto open = co_await s.Open();
        EXPECT_FALSE(open.has_value());
      },
      o);
}

// Going away: new streams are reset unanswered, running ones carry on both
// ways, and no GoAway is sent (go-yamux would end the session on it).
TEST(Yamux, RefusingNewStreamsLeavesRunningOnesAlone) {
  WithSession([](Session& s, Script& peer, Inbound& in) -> asio::awaitable<void> {
    co_await peer.Send(H(Type::WindowUpdate, kSyn, 2, 0));
    auto ack = co_await peer.Next();
    EXPECT_EQ(ack->h.flags, kAck);
    s.RefuseNewStreams();
    co_await peer.Send(H(Type::WindowUpdate, kSyn, 4, 0));
    auto rst = co_await peer.Next();
    EXPECT_EQ(rst->h.stream_id, 4u);
    EXPECT_EQ(rst->h.flags, kRst);
    EXPECT_EQ(in.size(), 1u);
    co_await peer.Send(H(Type::Data, 0, 2, 0), B("still here"));
    char buf[16];
    auto n = co_await in[0]->ReadSome(asio::buffer(buf));
    EXPECT_EQ(n.value_or(0), 10u);
    EXPECT_TRUE(co_await in[0]->Write(asio::buffer("ok", 2)));
    auto data = co_await peer.Next();
    EXPECT_EQ(data->h.type, Type::Data);
    EXPECT_EQ(data->payload, B("ok"));
    EXPECT_FALSE(s.closed());
  });
}

TEST(Yamux, SilentPeerFailsKeepAliveAndAbandonedStreamsAreReset) {
  Options o;
  o.keepalive = std::chrono::milliseconds(50);
  o.close_timeout = std::chrono::milliseconds(1);
  WithSession(
      [](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
        auto st = (co_await s.Open()).value();
        st->Close();  // the peer never answers with its FIN
        bool reset = false;
        while (true) {
          auto f = co_await peer.Next();  // pings are skipped, never answered
          if (!f) break;
          if (f->h.stream_id == 1 && (f->h.flags & kRst)) reset = true;
          if (f->h.type == Type::GoAway) break;
        }
        EXPECT_TRUE(reset);
        EXPECT_TRUE(s.closed());
      },
      o);
}

TEST(Yamux, RefusedStreamsLeaveTheAckBacklog) {
  Options o;
  o.max_ack_backlog = 2;
  WithSession(
      [](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
        for (uint32_t id : {1u, 3u}) {
          auto st = co_await s.Open();
          EXPECT_TRUE(st.has_value());
          co_await peer.Next();  // SYN
          co_await peer.Send(H(Type::WindowUpdate, kRst, id, 0));
        }
        // Both were refused: a third may be opened although none was acknowledged.
        auto third = co_await s.Open();
        EXPECT_TRUE(third.has_value());
      },
      o);
}

TEST(Yamux, TwoSessionsCarryManyStreams) {
  asio::io_context io;
  int finished = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = MakeStreamPair(ex);
        Options co, so;
        so.client = false;
        auto client = std::make_shared<Session>(ex, a, co, PeerId{});
        auto server = std::make_shared<Session>(ex, b, so, PeerId{});
        server->on_stream = [ex](std::shared_ptr<YamuxStream> s) {
          asio::co_spawn(
              ex,
              [s]() -> asio::awaitable<void> {
                std::vector<uint8_t> buf(4096);
                while (true) {
                  auto n = co_await s->ReadSome(asio::buffer(buf));
                  if (!n || *n == 0) break;
                  co_await s->Write(asio::buffer(buf.data(), *n));
                }
                co_await s->CloseWrite();
              },
              asio::detached);
        };
        client->Start();
        server->Start();
        for (int i = 0; i < 50; ++i) {
          asio::co_spawn(
              ex,
              [&finished, ex, client, server]() -> asio::awaitable<void> {
                auto s = (co_await client->Open()).value();
                Bytes data(1 << 20, static_cast<uint8_t>(finished));
                asio::co_spawn(
                    ex,
                    [s, data]() -> asio::awaitable<void> {
                      co_await s->Write(asio::buffer(data));
                      co_await s->CloseWrite();
                    },
                    asio::detached);
                Bytes got;
                std::vector<uint8_t> buf(65536);
                while (true) {
                  auto n = co_await s->ReadSome(asio::buffer(buf));
                  if (!n || *n == 0) break;
                  got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(*n));
                }
                EXPECT_EQ(got.size(), data.size());
                if (++finished == 50) {
                  client->Close();
                  server->Close();
                }
              },
              asio::detached);
        }
      },
      asio::detached);
  io.run_for(std::chrono::seconds(30));
  EXPECT_EQ(finished, 50);
}

// ---- time: the session runs on a clock the test moves ----

using namespace std::chrono_literals;

Options OnClock(ManualClock& clock) {
  Options o;
  o.clock = SteadyClock(clock);
  return o;
}

TEST(Yamux, KeepAlivePingEndsTheSessionWhenUnanswered) {
  struct Case {
    const char* name;
    std::optional<uint32_t> answer_offset;  // the answer names the ping's ID plus this; none: no answer
    bool closes;                            // at the end of the first interval
  } cases[] = {
      {"answered pings keep the session", 0, false},
      {"an unanswered ping ends it", std::nullopt, true},
      {"an answer naming another ping does not count", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Options o = OnClock(clock);
    o.keepalive = 30s;
    WithSession(
        [&](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
          auto why = std::make_shared<std::optional<Error>>();
          s.on_close = [why](const Error& e) { *why = e; };
          for (uint32_t id = 1; id <= 3; ++id) {
            auto ping = co_await peer.NextAny();
            EXPECT_TRUE(ping && ping->h.type == Type::Ping && ping->h.flags == kSyn && ping->h.length == id);
            if (!ping) co_return;
            if (c.answer_offset) co_await peer.Send(H(Type::Ping, kAck, 0, id + *c.answer_offset));
            clock.Advance(o.keepalive - 1ms);
            co_await Settle();
            EXPECT_FALSE(s.closed()) << "closed before the interval passed";
            clock.Advance(1ms);
            if (!c.closes) continue;
            auto goaway = co_await peer.NextAny();
            EXPECT_TRUE(goaway && goaway->h.type == Type::GoAway && goaway->h.length == kNormal);
            co_await Settle();
            EXPECT_TRUE(s.closed());
            EXPECT_EQ(*why ? (*why)->Text() : "", "yamux: keep-alive timeout");
            co_return;
          }
          EXPECT_FALSE(s.closed());
        },
        o);
  }
}

TEST(Yamux, RoundTripTimeIsTakenOnTheSessionClock) {
  ManualClock clock;
  WithSession(
      [&](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
        auto ping = co_await peer.NextAny();
        if (!ping) co_return;
        clock.Advance(7ms);
        co_await peer.Send(H(Type::Ping, kAck, 0, ping->h.length));
        co_await Settle();
        EXPECT_EQ(s.rtt(), 7ms);
      },
      OnClock(clock));
}

// A window used up within two round trips (10 ms each until a ping is
// answered) is doubled; a slower reader gets back only what it read.
TEST(Yamux, WindowGrowsOnlyForAFastReader) {
  struct Case {
    const char* name;
    SteadyClock::Duration read_after;
    uint32_t grant;
  } cases[] = {
      {"half the window read at once", 0ms, kInitialWindow / 2 + kInitialWindow},
      {"read just within two round trips", 19ms, kInitialWindow / 2 + kInitialWindow},
      {"read after two round trips", 20ms, kInitialWindow / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    WithSession(
        [&](Session&, Script& peer, Inbound& in) -> asio::awaitable<void> {
          co_await peer.Send(H(Type::WindowUpdate, kSyn, 2, 0));
          co_await peer.Next();  // ACK
          if (in.size() != 1) co_return;
          co_await peer.Send(H(Type::Data, 0, 2, 0), Bytes(kInitialWindow / 2, 1));
          clock.Advance(c.read_after);
          std::vector<uint8_t> buf(kInitialWindow / 2);
          auto st = co_await ReadExact(*in[0], asio::buffer(buf));
          EXPECT_TRUE(st.has_value());
          auto upd = co_await peer.Next();
          EXPECT_TRUE(upd && upd->h.type == Type::WindowUpdate && upd->h.stream_id == 2);
          if (upd) {
            EXPECT_EQ(upd->h.length, c.grant);
          }
        },
        OnClock(clock));
  }
}

// A stream we closed is reset at the first keep-alive tick after the close
// time-out, unless the peer has closed its side by then; streams still open
// for reading are left alone.
TEST(Yamux, StreamsWeClosedAreResetWhenThePeerDoesNotClose) {
  enum class Ours { Nothing, Close, CloseWrite };
  struct Case {
    const char* name;
    Ours ours;
    int our_tick;  // keep-alive ticks, 10 s apart; the close time-out is 25 s
    std::optional<int> peer_fin_tick;
    std::optional<int> reset_tick;  // none: never reset
    size_t streams_left;
  } cases[] = {
      {"closed, the peer never closes its side", Ours::Close, 0, std::nullopt, 3, 0},
      {"the time-out runs from the close, not the opening", Ours::Close, 1, std::nullopt, 4, 0},
      {"the peer closes its side in time", Ours::Close, 0, 2, std::nullopt, 0},
      {"closed for writing only: we still read", Ours::CloseWrite, 0, std::nullopt, std::nullopt, 1},
      {"only the peer closed", Ours::Nothing, 0, 0, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Options o = OnClock(clock);
    o.keepalive = 10s;
    o.close_timeout = 25s;
    WithSession(
        [&](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
          auto ping = co_await peer.NextAny();  // the first, at once
          if (!ping) co_return;
          co_await peer.Send(H(Type::Ping, kAck, 0, ping->h.length));
          auto st = (co_await s.Open()).value();
          co_await peer.Next();  // SYN
          co_await peer.Send(H(Type::WindowUpdate, kAck, 1, 0));
          std::optional<int> reset_tick;
          for (int tick = 0; tick <= 6; ++tick) {
            if (tick > 0) {
              clock.Advance(o.keepalive);
              // A reset comes before the tick's ping.
              while (true) {
                auto f = co_await peer.NextAny();
                if (!f) {
                  ADD_FAILURE() << "session ended at tick " << tick;
                  co_return;
                }
                if (f->h.stream_id == 1 && (f->h.flags & kRst)) reset_tick = tick;
                if (f->h.type == Type::Ping) {
                  co_await peer.Send(H(Type::Ping, kAck, 0, f->h.length));
                  break;
                }
              }
            }
            if (tick == c.our_tick && c.ours == Ours::Close) st->Close();
            if (tick == c.our_tick && c.ours == Ours::CloseWrite) co_await st->CloseWrite();
            if (tick == c.peer_fin_tick) co_await peer.Send(H(Type::WindowUpdate, kFin, 1, 0));
            co_await Settle();
          }
          EXPECT_EQ(reset_tick, c.reset_tick);
          EXPECT_EQ(s.stream_count(), c.streams_left);
          EXPECT_FALSE(s.closed());
        },
        o);
  }
}

// A closing session gives a peer that does not read two seconds to take its
// last frames, then hangs up.
TEST(Yamux, ClosingSessionHangsUpOnAPeerThatDoesNotRead) {
  struct Case {
    const char* name;
    SteadyClock::Duration peer_reads_after;
    bool all_sent;
  } cases[] = {
      {"the peer reads at once", 0ms, true},
      {"the peer reads within the grace", 1999ms, true},
      {"the peer reads after the grace", 2s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    WithSession(
        [&](Session& s, Script& peer, Inbound&) -> asio::awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          auto st = (co_await s.Open()).value();
          auto result = StartWriter(st, 200 * 1024, ex);
          co_await Settle();
          EXPECT_TRUE(result->has_value());  // queued, the pipe is full
          s.Close();
          co_await Settle();
          clock.Advance(c.peer_reads_after);
          co_await Settle();
          size_t data = 0;
          bool goaway = false;
          while (true) {
            auto f = co_await peer.Next();
            if (!f) break;  // end of the connection
            if (f->h.type == Type::Data) data += f->payload.size();
            if (f->h.type == Type::GoAway) goaway = true;
          }
          if (c.all_sent) {
            EXPECT_EQ(data, 200u * 1024);
            EXPECT_TRUE(goaway);
          } else {
            EXPECT_LT(data, 200u * 1024);  // what the pipe held when the session hung up
            EXPECT_FALSE(goaway);
          }
        },
        OnClock(clock), 16 * 1024);
  }
}

// A session closed while its peer keeps writing (window updates, as a busy
// peer does) over real TCP: our last frames and the GoAway must reach the
// peer, not be dropped by the reset a socket closed with unread data sends.
TEST(Yamux, ClosingWhileThePeerWritesDeliversTheGoAway) {
  using asio::ip::tcp;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    asio::io_context io;
    tcp::acceptor acc(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto port = acc.local_endpoint().port();
    std::atomic<bool> goaway{false}, clean_end{false}, stop_writing{false};
    std::thread peer([&] {
      asio::io_context pio;
      tcp::socket sock(pio);
      boost::system::error_code ec;
      sock.open(tcp::v4());
      sock.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
      sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
      if (ec) return;
      std::thread writer([&] {
        Bytes frames;
        for (int i = 0; i < 256; ++i) {
          uint8_t hdr[kHeaderSize];
          EncodeHeader(Header{Type::WindowUpdate, 0, 1001, 0}, hdr);
          frames.insert(frames.end(), hdr, hdr + kHeaderSize);
        }
        boost::system::error_code wec;
        while (!stop_writing && !wec) asio::write(sock, asio::buffer(frames), wec);
        if (!wec) sock.shutdown(tcp::socket::shutdown_send, wec);
      });
      // Read nothing at first: the session closes with its output queued.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Bytes in;
      std::vector<uint8_t> buf(65536);
      size_t pos = 0;
      while (true) {
        size_t n = sock.read_some(asio::buffer(buf), ec);
        if (ec) {
          clean_end = ec == asio::error::eof;
          break;
        }
        in.insert(in.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        while (in.size() - pos >= kHeaderSize) {
          auto h = DecodeHeader(std::span<const uint8_t, kHeaderSize>(in.data() + pos, kHeaderSize));
          if (!h) break;
          size_t len = h->type == Type::Data ? h->length : 0;
          if (in.size() - pos < kHeaderSize + len) break;
          pos += kHeaderSize + len;
          if (h->type == Type::GoAway) {
            goaway = true;
            stop_writing = true;
          }
        }
      }
      stop_writing = true;
      writer.join();
    });
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          auto sock = co_await acc.async_accept(asio::use_awaitable);
          sock.set_option(asio::socket_base::send_buffer_size(16 * 1024));
          auto session = std::make_shared<Session>(ex, std::make_shared<TcpConn>(std::move(sock)), Options{}, PeerId{});
          session->Start();
          std::vector<std::shared_ptr<std::optional<Status>>> writes;
          for (int i = 0; i < 4; ++i) writes.push_back(StartWriter((co_await session->Open()).value(), 200 * 1024, ex));
          co_await Eventually([&] { return writes.back()->has_value(); });
          session->Close();
        },
        asio::detached);
    io.run_for(std::chrono::seconds(10));
    peer.join();
    EXPECT_TRUE(goaway);
    EXPECT_TRUE(clean_end);
  }
}

}  // namespace
}  // namespace vx::p2p::yamux
