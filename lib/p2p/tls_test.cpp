#include <openssl/x509.h>

#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/p2p/memstream.h"
#include "lib/p2p/multibase.h"
#include "lib/p2p/tls.h"
#include "lib/p2p/tls_cert.h"
#include "lib/p2p/yamux.h"

namespace vx::p2p {
namespace {

X509Ptr CertFromHex(std::string_view hex) {
  Bytes der = HexDecode(hex).value();
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The test vectors of the libp2p TLS document.
TEST(TlsCertificate, DocumentVectors) {
  struct Case {
    const char* cert;
    const char* peer;  // empty: must be rejected
  } cases[] = {
      {"308201ae30820156a0030201020204499602d2300a06082a8648ce3d040302302031123010060355040a13096c69627032702e696f310a"
       "300806035504051301313020170d3735303130313133303030305a180f34303936303130313133303030305a302031123010060355040a"
       "13096c69627032702e696f310a300806035504051301313059301306072a8648ce3d020106082a8648ce3d030107034200040c901d423c"
       "831ca85e27c73c263ba132721bb9d7a84c4f0380b2a6756fd601331c8870234dec878504c174144fa4b14b66a651691606d8173e55bd37"
       "e381569ea37c307a3078060a2b0601040183a25a0101046a3068042408011220a77f1d92fedb59dddaea5a1c4abd1ac2fbde7d7b879ed3"
       "64501809923d7c11b90440d90d2769db992d5e6195dbb08e706b6651e024fda6cfb8846694a435519941cac215a8207792e42849cccc6c"
       "d8136c6e4bde92a58c5e08cfd4206eb5fe0bf909300a06082a8648ce3d0403020346003043021f50f6b6c52711a881778718238f650c9f"
       "b48943ae6ee6d28427dc6071ae55e702203625f116a7a454db9c56986c82a25682f7248ea1cb764d322ea983ed36a31b77",
       "12D3KooWM6CgA9iBFZmcYAHA6A2qvbAxqfkmrYiRQuz3XEsk4Ksv"},
      {"308201f63082019da0030201020204499602d2300a06082a8648ce3d040302302031123010060355040a13096c69627032702e696f310a"
       "300806035504051301313020170d3735303130313133303030305a180f34303936303130313133303030305a302031123010060355040a"
       "13096c69627032702e696f310a300806035504051301313059301306072a8648ce3d020106082a8648ce3d030107034200040c901d423c"
       "831ca85e27c73c263ba132721bb9d7a84c4f0380b2a6756fd601331c8870234dec878504c174144fa4b14b66a651691606d8173e55bd37"
       "e381569ea381c23081bf3081bc060a2b0601040183a25a01010481ad3081aa045f0803125b3059301306072a8648ce3d020106082a8648"
       "ce3d03010703420004bf30511f909414ebdd3242178fd290f093a551cf75c973155de0bb5a96fedf6cb5d52da7563e794b512f66e60c7f"
       "55ba8a3acf3dd72a801980d205e8a1ad29f2044730450220064ea8124774caf8f50e57f436aa62350ce652418c019df5d98a3ac666c938"
       "6a022100aa59d704a931b5f72fb9222cb6cc51f954d04a4e2e5450f8805fe8918f71eaae300a06082a8648ce3d04030203470030440220"
       "799395b0b6c1e940a7e4484705f610ab51ed376f19ff9d7c16757cfbf61b8d4302206205c03fbb0f95205c779be86581d3e31c01871ad5"
       "d1f3435bcf375cb0e5088a",
       "QmfXbAwNjJLXfesgztEHe8HwgVDCMMpZ9Eax1HYq6hn9uE"},
      {"308201ba3082015fa0030201020204499602d2300a06082a8648ce3d040302302031123010060355040a13096c69627032702e696f310a"
       "300806035504051301313020170d3735303130313133303030305a180f34303936303130313133303030305a302031123010060355040a"
       "13096c69627032702e696f310a300806035504051301313059301306072a8648ce3d020106082a8648ce3d030107034200040c901d423c"
       "831ca85e27c73c263ba132721bb9d7a84c4f0380b2a6756fd601331c8870234dec878504c174144fa4b14b66a651691606d8173e55bd37"
       "e381569ea38184308181307f060a2b0601040183a25a01010471306f0425080212210206dc6968726765b820f050263ececf7f71e49558"
       "92776c0970542efd689d2382044630440220145e15a991961f0d08cd15425bb95ec93f6ffa03c5a385eedc34ecf464c7a8ab022026b310"
       "9b8a3f40ef833169777eb2aa337cfb6282f188de0666d1bcec2a4690dd300a06082a8648ce3d0403020349003046022100e1a217eeef9e"
       "c9204b3f774a08b70849646b6a1e6b8b27f93dc00ed58545d9fe022100b00dafa549d0f03547878338c7b15e7502888f6d45db387e5ae6"
       "b5d46899cef0",
       "16Uiu2HAkutTMoTzDw1tCvSRtu6YoixJwS46S1ZFxW8hSx9fWHiPs"},
      {"308201f73082019da0030201020204499602d2300a06082a8648ce3d040302302031123010060355040a13096c69627032702e696f310a"
       "300806035504051301313020170d3735303130313133303030305a180f34303936303130313133303030305a302031123010060355040a"
       "13096c69627032702e696f310a300806035504051301313059301306072a8648ce3d020106082a8648ce3d030107034200040c901d423c"
       "831ca85e27c73c263ba132721bb9d7a84c4f0380b2a6756fd601331c8870234dec878504c174144fa4b14b66a651691606d8173e55bd37"
       "e381569ea381c23081bf3081bc060a2b0601040183a25a01010481ad3081aa045f0803125b3059301306072a8648ce3d020106082a8648"
       "ce3d03010703420004bf30511f909414ebdd3242178fd290f093a551cf75c973155de0bb5a96fedf6cb5d52da7563e794b512f66e60c7f"
       "55ba8a3acf3dd72a801980d205e8a1ad29f204473045022100bb6e03577b7cc7a3cd1558df0da2b117dfdcc0399bc2504ebe7de6f65cad"
       "e72802206de96e2a5be9b6202adba24ee0362e490641ac45c240db71fe955f2c5cf8df6e300a06082a8648ce3d0403020348003045022100"
       "e847f267f43717358f850355bdcabbefb2cfbf8a3c043b203a14788a092fe8db022027c1d04a2d41fd6b57a7e8b3989e470325de4406e52e"
       "084e34a3fd56eef0d0df",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    auto cert = CertFromHex(c.cert);
    ASSERT_TRUE(cert);
    auto key = VerifyTlsCertificate(cert.get());
    if (*c.peer) {
      ASSERT_TRUE(key.has_value()) << key.error().Text();
      EXPECT_EQ(PeerId::FromPublicKey(*key).ToString(), c.peer);
    } else {
      EXPECT_FALSE(key.has_value());
    }
  }
}

TEST(TlsCertificate, OwnCertificatesRoundTrip) {
  for (auto gen : {PrivateKey::GenerateECDSAP256, PrivateKey::GenerateEd25519}) {
    auto host = gen().value();
    auto cert = MakeTlsCertificate(host);
    ASSERT_TRUE(cert.has_value()) << cert.error().Text();
    auto key = VerifyTlsCertificate(cert->cert.get());
    ASSERT_TRUE(key.has_value()) << key.error().Text();
    EXPECT_EQ(*key, host.Public());
    // The libp2p extension comes first.
    ASSERT_GE(X509_get_ext_count(cert->cert.get()), 1);
    char oid[64];
    OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(X509_get_ext(cert->cert.get(), 0)), 1);
    EXPECT_STREQ(oid, kLibp2pExtensionOid);
  }
}

TEST(TlsCertificate, SignedKeyParser) {
  Bytes good = EncodeSignedKey(Bytes(3, 1), Bytes(200, 2));
  auto parsed = DecodeSignedKey(good);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->first, Bytes(3, 1));
  EXPECT_EQ(parsed->second, Bytes(200, 2));
  const char* bad[] = {"", "30", "3003040100", "300404000400ff", "3081020400", "31020400", "3004040004"};
  for (const char* h : bad) EXPECT_FALSE(DecodeSignedKey(HexDecode(h).value()).has_value()) << h;
  good.pop_back();
  EXPECT_FALSE(DecodeSignedKey(good).has_value());
}

// A handshake between two configurations over an in-memory pipe: both sides
// learn the other's key, the muxer comes by ALPN, data flows, and a wrong
// expected peer ID fails the client.
TEST(Tls, HandshakeOverMemoryPipe) {
  asio::io_context io;
  auto ka = PrivateKey::GenerateECDSAP256().value();
  auto kb = PrivateKey::GenerateEd25519().value();
  auto ca = TlsConfig::Create(ka).value();
  auto cb = TlsConfig::Create(kb).value();
  PeerId ida = PeerId::FromPublicKey(ka.Public()), idb = PeerId::FromPublicKey(kb.Public());
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = MakeStreamPair(ex);
        std::optional<Result<TlsResult>> server;
        asio::co_spawn(
            ex,
            [&, b = b]() -> asio::awaitable<void> {
              server = co_await TlsHandshake(b, cb, false, std::nullopt);
              if (*server) {
                char buf[5];
                auto n = co_await (*server)->conn->ReadSome(asio::buffer(buf));
                if (n) co_await (*server)->conn->Write(asio::buffer(buf, *n));
              }
            },
            asio::detached);
        auto client = co_await TlsHandshake(a, ca, true, idb);
        EXPECT_TRUE(client.has_value()) << client.error().Text();
        if (!client) co_return;
        EXPECT_EQ(client->remote_peer, idb);
        EXPECT_EQ(client->early_muxer, kYamuxProtocol);
        co_await client->conn->Write(asio::buffer("hello", 5));
        char buf[5];
        auto n = co_await client->conn->ReadSome(asio::buffer(buf));
        EXPECT_EQ(n.value_or(0), 5u);
        EXPECT_TRUE(server && *server);
        if (server && *server) {
          EXPECT_EQ((*server)->remote_peer, ida);
        }

        auto [c, d] = MakeStreamPair(ex);
        asio::co_spawn(
            ex, [&, d = d]() -> asio::awaitable<void> { co_await TlsHandshake(d, cb, false, std::nullopt); },
            asio::detached);
        auto wrong = co_await TlsHandshake(c, ca, true, ida);
        EXPECT_FALSE(wrong.has_value());
        if (!wrong) {
          EXPECT_NE(wrong.error().Text().find("peer ID mismatch"), std::string::npos);
        }
        done = true;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(done);
}

// A session that closes says so inside TLS (close_notify) after its GoAway,
// so the peer reads a clean end, not a cut connection.
TEST(Tls, ClosingSessionEndsTheConnectionCleanly) {
  asio::io_context io;
  auto ca = TlsConfig::Create(PrivateKey::GenerateECDSAP256().value()).value();
  auto cb = TlsConfig::Create(PrivateKey::GenerateEd25519().value()).value();
  std::optional<Result<size_t>> last_read;
  size_t received = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = MakeStreamPair(ex);
        asio::co_spawn(
            ex,
            [&, b = b]() -> asio::awaitable<void> {
              auto server = co_await TlsHandshake(b, cb, false, std::nullopt);
              if (!server) co_return;
              std::vector<uint8_t> buf(4096);
              while (true) {  // the session's frames, then the end
                auto n = co_await server->conn->ReadSome(asio::buffer(buf));
                if (!n || *n == 0) {
                  last_read = n;
                  break;
                }
                received += *n;
              }
            },
            asio::detached);
        auto client = co_await TlsHandshake(a, ca, true, std::nullopt);
        if (!client) {
          ADD_FAILURE() << client.error().Text();
          co_return;
        }
        auto session = std::make_shared<yamux::Session>(ex, client->conn, yamux::Options{}, client->remote_peer);
        session->Start();
        auto st = co_await session->Open();
        EXPECT_TRUE(st.has_value());
        session->Close();
      },
      asio::detached);
  io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(last_read.has_value());
  EXPECT_TRUE(last_read->has_value()) << last_read->error().Text();
  EXPECT_GE(received, 2 * yamux::kHeaderSize);  // SYN, GoAway
}

// TryWrite takes a write at once, but nothing more while its ciphertext still
// waits for a peer that does not read: what TLS buffers stays bounded.
TEST(Tls, TryWriteTakesNothingWhileCiphertextWaits) {
  asio::io_context io;
  auto ca = TlsConfig::Create(PrivateKey::GenerateECDSAP256().value()).value();
  auto cb = TlsConfig::Create(PrivateKey::GenerateEd25519().value()).value();
  size_t first = 0, second = 99, received = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        MemStreamOptions mo;
        mo.capacity = 16 * 1024;
        auto [a, b] = MakeStreamPair(ex, mo);
        std::optional<Result<TlsResult>> server;
        asio::co_spawn(
            ex, [&, b = b]() -> asio::awaitable<void> { server = co_await TlsHandshake(b, cb, false, std::nullopt); },
            asio::detached);
        auto client = co_await TlsHandshake(a, ca, true, std::nullopt);
        asio::steady_timer t(ex);
        for (int i = 0; i < 100 && !server; ++i) {
          t.expires_after(std::chrono::milliseconds(10));
          co_await t.async_wait(asio::use_awaitable);
        }
        if (!client || !server || !*server) {
          ADD_FAILURE() << "handshake failed";
          co_return;
        }
        std::vector<uint8_t> data(200 * 1024, 7);
        first = client->conn->TryWrite(asio::buffer(data));
        second = client->conn->TryWrite(asio::buffer(data));
        std::vector<uint8_t> buf(64 * 1024);
        while (received < first) {
          auto n = co_await (*server)->conn->ReadSome(asio::buffer(buf));
          if (!n || *n == 0) break;
          received += *n;
        }
      },
      asio::detached);
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(first, 200u * 1024);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(received, first);  // sent in the background, in full
}

}  // namespace
}  // namespace vx::p2p
