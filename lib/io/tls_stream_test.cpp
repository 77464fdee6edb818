#include "lib/io/tls_stream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

namespace vx::io {
namespace {

namespace ssl = asio::ssl;
using asio::ip::tcp;

// A server context with a fresh self-signed certificate.
std::unique_ptr<ssl::context> ServerContext() {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(ctx->native_handle(), cert);
  SSL_CTX_use_PrivateKey(ctx->native_handle(), key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

enum class End { CloseNotify, TcpClose, Reset };

struct EndCase {
  const char* name;
  End end;
  const char* first_read;   // what the client reads first
  const char* then_failed;  // the failure of the next read, or null for an end of stream
};

// How the server leaves decides what the client's reads give: an end with or
// without close_notify is the end of the stream; a reset is a failure in the
// caller's words.
TEST(TlsStream, ServerEndsReadAsEndOfStreamOrFailure) {
  const EndCase cases[] = {
      {"close_notify", End::CloseNotify, "hello", nullptr},
      {"tcp close without close_notify", End::TcpClose, "hello", nullptr},
      {"reset", End::Reset, nullptr, "peer said: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server_ctx = ServerContext();
    asio::io_context io;
    tcp::acceptor acc(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::thread server([&] {
      asio::io_context sio;
      tcp::socket s(sio);
      acc.accept(s);
      ssl::stream<tcp::socket&> tls(s, *server_ctx);
      tls.handshake(ssl::stream_base::server);
      boost::system::error_code ec;
      if (c.first_read) asio::write(tls, asio::buffer(std::string(c.first_read)), ec);
      switch (c.end) {
        case End::CloseNotify: SSL_shutdown(tls.native_handle()); break;  // sends it, waits for nothing
        case End::TcpClose: break;
        case End::Reset: s.set_option(asio::socket_base::linger(true, 0), ec); break;
      }
      s.close(ec);
    });
    auto client_ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    TlsStream ours(tcp::socket(io), client_ctx, [](bool reading, const boost::system::error_code& ec) {
      return Error(std::string(reading ? "peer said: " : "peer took: ") + ec.message());
    });
    ours.Stream().next_layer().connect(acc.local_endpoint());
    ours.Stream().handshake(ssl::stream_base::client);
    auto read = [&]() -> Result<std::string> {
      auto f = asio::co_spawn(
          io,
          [&]() -> asio::awaitable<Result<std::string>> {
            std::string buf(64, '\0');
            auto n = co_await ours.ReadSome(asio::buffer(buf));
            if (!n) co_return Fail(n.error());
            co_return buf.substr(0, *n);
          },
          asio::use_future);
      io.restart();
      io.run();
      return f.get();
    };
    if (c.first_read) {
      auto got = read();
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.first_read);
    }
    server.join();
    auto next = read();
    if (c.then_failed) {
      ASSERT_FALSE(next.has_value());
      EXPECT_EQ(next.error().Text(), c.then_failed);
    } else {
      ASSERT_TRUE(next.has_value()) << next.error().Text();
      EXPECT_EQ(*next, "") << "the end reads as 0";
    }
  }
}

}  // namespace
}  // namespace vx::io
