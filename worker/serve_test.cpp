#include "worker/serve.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "worker/fake_host_test.h"
#include "worker/log_capture_test.h"
#include "worker/pg_relay.h"

namespace vx::worker {
namespace {

namespace asio = boost::asio;

Status RunServe(std::shared_ptr<FakeHost> host, std::vector<PostgresData> pg) {
  asio::io_context ioc;
  BlockingPool connects(1);
  K8sPrepared k8s;
  auto fut = asio::co_spawn(ioc, Serve(Context::Background().WithCancel(), host, k8s, std::move(pg), "", connects),
                            asio::use_future);
  ioc.run();
  return fut.get();
}

std::shared_ptr<FakeHost> NewHost() {
  return std::make_shared<FakeHost>(p2p::PeerId::FromPublicKey(p2p::PrivateKey::GenerateEd25519()->Public()));
}

TEST(Serve, NothingToServeEndsWithoutError) {
  LogCapture logs;
  auto host = NewHost();
  EXPECT_TRUE(RunServe(host, {}));
  EXPECT_TRUE(host->listened.empty());
  EXPECT_EQ(logs.Messages(pesk::Level::Info), std::vector<std::string>{"started serving requests"});
}

TEST(Serve, ListenerThatCannotBeCreatedFailsServe) {
  LogCapture logs;
  auto host = NewHost();
  auto st = RunServe(host, {{"a", "host=127.0.0.1"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "listen /libp2p-pg: not supported");
  EXPECT_EQ(host->listened, std::vector<std::string>{kPostgresProtocol});
}

TEST(Serve, AcceptFailuresAreLoggedAndAClosedListenerEndsTheTask) {
  LogCapture logs;
  auto host = NewHost();
  auto listener = std::make_shared<FakeListener>();
  listener->results.push_back(Fail("stream reset by peer"));
  listener->results.push_back(Fail("negotiation failed"));
  host->listener = listener;
  auto st = RunServe(host, {{"a", "host=127.0.0.1"}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(p2p::ErrListenerClosed));
  EXPECT_EQ(listener->accepts, 3);
  auto errors = logs.Messages(pesk::Level::Error);
  EXPECT_EQ(errors, (std::vector<std::string>{"failed to accept connection from proxy: stream reset by peer",
                                              "failed to accept connection from proxy: negotiation failed"}));
  EXPECT_EQ(logs.Messages(pesk::Level::Info),
            (std::vector<std::string>{"started serving requests", "starting postgres protocol listener"}));
}

}  // namespace
}  // namespace vx::worker
