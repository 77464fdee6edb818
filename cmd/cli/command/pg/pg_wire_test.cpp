#include "cmd/cli/command/pg/pg_wire.h"

#include <gtest/gtest.h>

#include "cmd/cli/command/pg/renewal.h"

namespace vx::cmd::pg {
namespace {

std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string Packet(const std::string& body) { return Be32(uint32_t(body.size() + 4)) + body; }

TEST(ParseStartupPacket, Table) {
  const std::string startup_body = Be32(196608) + std::string("user\0ann\0database\0shop\0\0", 24);
  struct Case {
    std::string name;
    std::string packet;
    StartupKind kind;
    std::string reason;  // part of the reason for Invalid
  };
  const Case cases[] = {
      {"ssl request", Packet(Be32(80877103)), StartupKind::SSLRequest, ""},
      {"gssenc request", Packet(Be32(80877104)), StartupKind::GSSENCRequest, ""},
      {"ssl request with a body", Packet(Be32(80877103) + "x"), StartupKind::Invalid, "encryption request"},
      {"cancel", Packet(Be32(80877102) + Be32(7) + Be32(99)), StartupKind::Cancel, ""},
      {"short cancel", Packet(Be32(80877102) + Be32(7)), StartupKind::Invalid, "cancel request"},
      {"startup", Packet(startup_body), StartupKind::Startup, ""},
      {"startup without parameters", Packet(Be32(196608) + std::string(1, '\0')), StartupKind::Startup, ""},
      {"startup without the last terminator", Packet(Be32(196608) + std::string("user\0ann\0", 9)),
       StartupKind::Invalid, "terminator"},
      {"startup with a name and no value", Packet(Be32(196608) + std::string("user\0", 5)), StartupKind::Invalid,
       "terminator"},
      {"bytes after the terminator", Packet(Be32(196608) + std::string("\0x", 2)), StartupKind::Invalid, "terminator"},
      {"protocol 2", Packet(Be32(131072) + std::string(1, '\0')), StartupKind::Invalid, "protocol 2.0"},
      {"length that disagrees", Be32(40) + Be32(80877103), StartupKind::Invalid, "length"},
      {"too short", std::string("\0\0\0\x04", 4), StartupKind::Invalid, "length"},
      {"http request", "GET / HTTP/1.1\r\n", StartupKind::Invalid, "length"},
  };
  for (const auto& c : cases) {
    auto p = ParseStartupPacket(c.packet);
    EXPECT_EQ(p.kind, c.kind) << c.name;
    if (c.kind == StartupKind::Invalid) {
      EXPECT_NE(p.invalid_reason.find(c.reason), std::string::npos) << c.name;
    }
  }
  auto p = ParseStartupPacket(Packet(startup_body));
  ASSERT_EQ(p.params.size(), 2u);
  EXPECT_EQ(p.Param("user"), "ann");
  EXPECT_EQ(p.Param("database"), "shop");
  EXPECT_EQ(p.Param("options"), std::nullopt);
  auto cancel = ParseStartupPacket(Packet(Be32(80877102) + Be32(7) + Be32(0xfffffffe)));
  EXPECT_EQ(cancel.cancel, (BackendKey{7, 0xfffffffe}));
}

TEST(StartupPacketLength, Bounds) {
  for (auto [len, ok] : {std::pair{7u, false}, {8u, true}, {10000u, true}, {10001u, false}, {0x47455420u, false}}) {
    std::string h = Be32(len);
    EXPECT_EQ(StartupPacketLength(reinterpret_cast<const unsigned char*>(h.data())).has_value(), ok) << len;
  }
}

TEST(StartupMessage, ReadsBackAsWritten) {
  std::vector<std::pair<std::string, std::string>> params = {{"user", "ann"}, {"database", "shop"}, {"a", ""}};
  auto p = ParseStartupPacket(StartupMessage(params));
  ASSERT_EQ(p.kind, StartupKind::Startup);
  EXPECT_EQ(p.params, params);
  auto c = ParseStartupPacket(CancelRequestPacket({12, 34}));
  ASSERT_EQ(c.kind, StartupKind::Cancel);
  EXPECT_EQ(c.cancel, (BackendKey{12, 34}));
}

TEST(ErrorResponse, Layout) {
  EXPECT_EQ(ErrorResponse("FATAL", "08P01", "bad"), std::string("E\0\0\0\x1fSFATAL\0VFATAL\0C08P01\0Mbad\0\0", 32));
}

std::string Msg(char kind, const std::string& body) {
  return std::string(1, kind) + Be32(uint32_t(body.size() + 4)) + body;
}

TEST(StartupAnswerScanner, FindsTheKeyWhicheverWayTheBytesAreCut) {
  const std::string answer = Msg('R', Be32(0)) +
                             Msg('S', std::string("server_version\0"
                                                  "15\0",
                                                  18)) +
                             Msg('K', Be32(4242) + Be32(0xdeadbeef)) + Msg('Z', "I") + Msg('T', "after");
  for (size_t cut = 1; cut <= answer.size(); ++cut) {
    StartupAnswerScanner s;
    for (size_t at = 0; at < answer.size(); at += cut) s.Feed(std::string_view(answer).substr(at, cut));
    ASSERT_TRUE(s.Done()) << cut;
    ASSERT_TRUE(s.Key()) << cut;
    EXPECT_EQ(*s.Key(), (BackendKey{4242, 0xdeadbeef})) << cut;
  }
}

TEST(StartupAnswerScanner, StopsAtAnErrorOrBrokenFraming) {
  StartupAnswerScanner err;
  err.Feed(Msg('E', "SFATAL") + Msg('K', Be32(1) + Be32(2)));
  EXPECT_TRUE(err.Done());
  EXPECT_FALSE(err.Key());
  StartupAnswerScanner broken;
  broken.Feed(std::string("R\0\0\0\x02", 5));
  EXPECT_TRUE(broken.Done());
  StartupAnswerScanner partial;
  partial.Feed(Msg('R', Be32(0)));
  EXPECT_FALSE(partial.Done());
}

TEST(RenewalDelay, TwoThirdsOrFiveMinutesBeforeTheEnd) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    Seconds lifetime, want;
  };
  const Case cases[] = {
      {hours(24), hours(16)},            // two thirds come first
      {minutes(15), minutes(10)},        // both agree
      {minutes(12), minutes(7)},         // five minutes before the end come first
      {minutes(6), minutes(2)},          // but not before a third
      {seconds(20), Seconds(20.0 / 3)},  // shorter than the margin itself
      {Seconds::zero(), Seconds::zero()},
  };
  for (const auto& c : cases) EXPECT_NEAR(RenewalDelay(c.lifetime).count(), c.want.count(), 1e-6) << c.lifetime.count();
}

}  // namespace
}  // namespace vx::cmd::pg
