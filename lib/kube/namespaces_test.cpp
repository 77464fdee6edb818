#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <thread>

#include "lib/kube/namespaces.h"

namespace vx::kube {
namespace {

TEST(ListNamespaces, StopsWhenTheCommandIsCancelled) {
  // A server that accepts connections (the kernel does) but never answers.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  Config cfg;
  cfg.host = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  cfg.tls.insecure = true;
  vx::Context ctx = vx::Context::Background().WithCancel();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.Cancel();
  });
  auto names = ListNamespaces(ctx, cfg);
  canceller.join();
  // Without the cancellation the TLS handshake timeout would end it instead.
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().Is(ErrCanceled)) << names.error().Text();
}

TEST(ListNamespaces, StatusErrorText) {
  EXPECT_EQ(StatusErrorText(403, R"({"kind":"Status","message":"namespaces is forbidden: no"})"),
            "namespaces is forbidden: no");
  EXPECT_EQ(StatusErrorText(401, "not json"), "Unauthorized");
  EXPECT_EQ(StatusErrorText(500, R"({"kind":"Other","message":"x"})"), "the server responded with status 500");
}

}  // namespace
}  // namespace vx::kube
