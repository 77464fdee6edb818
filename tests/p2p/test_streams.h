// Stream helpers shared by the interop tests and the benchmark.
#pragma once

#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>
#include <string>

#include "lib/p2p/host.h"
#include "lib/p2p/multibase.h"

namespace vx::p2p::testing {

inline constexpr const char* kEchoProtocol = "/echo/1.0.0";
inline constexpr const char* kResetProtocol = "/reset-me/1.0.0";

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void Update(const void* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  std::string Hex() {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, d, &n);
    return HexEncode(Bytes(d, d + n));
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Echoes every byte until the remote closes, then closes.
inline asio::awaitable<void> EchoHandler(std::shared_ptr<Stream> s) {
  std::vector<uint8_t> buf(64 * 1024);
  while (true) {
    auto n = co_await s->ReadSome(asio::buffer(buf));
    if (!n || *n == 0) break;
    auto st = co_await s->Write(asio::buffer(buf.data(), *n));
    if (!st) break;
  }
  co_await s->CloseWrite();
  s->Close();
}

// Reads one byte, then resets the stream.
inline asio::awaitable<void> ResetHandler(std::shared_ptr<Stream> s) {
  uint8_t b;
  co_await s->ReadSome(asio::buffer(&b, 1));
  s->Reset();
}

// Sends size bytes of a pattern on an echo stream and checks what comes back.
inline asio::awaitable<Status> EchoThrough(std::shared_ptr<Stream> s, size_t size) {
  auto sent = std::make_shared<std::string>();
  auto write_status = std::make_shared<std::optional<Status>>();
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(
      ex,
      [s, size, sent, write_status]() -> asio::awaitable<void> {
        Sha256 sum;
        std::vector<uint8_t> buf(64 * 1024);
        size_t left = size, counter = 0;
        Status st = Ok();
        while (left > 0 && st) {
          size_t n = std::min(left, buf.size());
          for (size_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>((counter++ * 2654435761u) >> 13);
          sum.Update(buf.data(), n);
          st = co_await s->Write(asio::buffer(buf.data(), n));
          left -= n;
        }
        if (st) st = co_await s->CloseWrite();
        *sent = sum.Hex();
        *write_status = st;
      },
      asio::detached);
  Sha256 got;
  size_t total = 0;
  std::vector<uint8_t> buf(64 * 1024);
  while (true) {
    auto n = co_await s->ReadSome(asio::buffer(buf));
    if (!n) co_return Fail(n.error().Wrap("reading echo"));
    if (*n == 0) break;
    got.Update(buf.data(), *n);
    total += *n;
  }
  s->Close();
  if (!write_status->has_value()) co_return Fail("echo ended before the writer");
  if (!**write_status) co_return Fail((**write_status).error().Wrap("writing echo"));
  if (total != size)
    co_return Fail("echo returned " + std::to_string(total) + " of " + std::to_string(size) + " bytes");
  if (got.Hex() != *sent) co_return Fail("echo returned different bytes");
  co_return Ok();
}

}  // namespace vx::p2p::testing
