#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "lib/p2p/memstream.h"
#include "lib/p2p/multistream.h"
#include "lib/p2p/stream_io.h"

namespace vx::p2p {
namespace {

struct Outcome {
  Result<std::string> dialer = Fail("not run");
  Result<std::string> listener = Fail("not run");
  std::string after;  // what the listener read after negotiation
};

Outcome Negotiate(std::vector<std::string> offer, std::set<std::string> supported) {
  asio::io_context io;
  Outcome out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = MakeStreamPair(ex);
        asio::co_spawn(
            ex,
            [&, b = b]() -> asio::awaitable<void> {
              out.listener =
                  co_await SelectAsListener(*b, [&](const std::string& p) { return supported.count(p) > 0; });
              if (out.listener) {
                char buf[4];
                if (co_await ReadExact(*b, asio::buffer(buf))) out.after.assign(buf, 4);
              }
              b->Close();
            },
            asio::detached);
        out.dialer = co_await SelectAsDialer(*a, offer);
        if (out.dialer) co_await a->Write(asio::buffer("data", 4));
        a->Close();
      },
      asio::detached);
  io.run();
  return out;
}

TEST(Multistream, NegotiationCases) {
  auto first = Negotiate({"/a/1"}, {"/a/1"});
  EXPECT_EQ(first.dialer.value_or("?"), "/a/1");
  EXPECT_EQ(first.listener.value_or("?"), "/a/1");
  EXPECT_EQ(first.after, "data");  // nothing after the negotiation is lost

  auto second = Negotiate({"/a/2", "/a/1"}, {"/a/1"});
  EXPECT_EQ(second.dialer.value_or("?"), "/a/1");

  auto none = Negotiate({"/x", "/y"}, {"/a/1"});
  ASSERT_FALSE(none.dialer.has_value());
  EXPECT_EQ(none.dialer.error().Text(), "protocols not supported: /x, /y");
  EXPECT_FALSE(none.listener.has_value());

  // "ls" and "na" are never selected as protocols.
  auto ls = Negotiate({"ls", "/a/1"}, {"ls", "/a/1"});
  EXPECT_EQ(ls.dialer.value_or("?"), "/a/1");
}

// The listener reading raw bytes from a misbehaving dialer.
Result<std::string> ListenOn(const std::string& raw) {
  asio::io_context io;
  Result<std::string> got = Fail("not run");
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = MakeStreamPair(ex);
        co_await a->Write(asio::buffer(raw));
        co_await a->CloseWrite();
        got = co_await SelectAsListener(*b, [](const std::string&) { return true; });
      },
      asio::detached);
  io.run();
  return got;
}

TEST(Multistream, ListenerRejectsBadInput) {
  auto msg = [](const std::string& s) {
    Bytes b = MultistreamMessage(s);
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(ListenOn(msg("/multistream/1.0.0") + msg("/p/1")).value_or("?"), "/p/1");
  struct Case {
    std::string raw;
    const char* want;
  } cases[] = {
      {msg("/multistream/2.0.0"), "unexpected header"},
      {std::string("\x05/abc/", 6), "newline"},
      {std::string("\xff\xff\x01", 3), "exceeds the limit"},
      {msg("/multistream/1.0.0") + "\x08/p/1", "end of stream"},
      {"", "end of stream"},
  };
  for (const auto& c : cases) {
    auto r = ListenOn(c.raw);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
  }
}

}  // namespace
}  // namespace vx::p2p
