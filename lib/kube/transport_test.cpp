#include "lib/kube/transport.h"

#include "lib/kube/namespaces.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>

namespace vx::kube {
namespace {

namespace asio = boost::asio;

// A credential plug-in that takes a while and records the process it ran in.
struct SlowPlugin {
  SlowPlugin() {
    dir = std::filesystem::temp_directory_path() / ("kube_transport_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    script = (dir / "plugin.sh").string();
    std::ofstream(script) << "#!/bin/sh\nsleep 0.3\n"
                             "printf '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":\"ExecCredential\","
                             "\"status\":{\"token\":\"slow\"}}'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  ~SlowPlugin() { std::filesystem::remove_all(dir); }
  Config ConfigFor() const {
    Config cfg;
    cfg.host = "https://127.0.0.1:1";
    cfg.exec = ExecConfig{"client.authentication.k8s.io/v1", script, {}, {}, "", false, "Never"};
    return cfg;
  }
  std::filesystem::path dir;
  std::string script;
};

TEST(Transport, PluginRunsOnTheGivenPoolAndAnswersOnTheExecutor) {
  SlowPlugin plugin;
  vx::BlockingPool pool(1);
  auto transport = Transport::ForConfig(plugin.ConfigFor(), TransportOptions{.blocking = &pool});
  ASSERT_TRUE(transport) << transport.error().Text();
  asio::io_context ioc;
  std::optional<Result<std::optional<std::string>>> got;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        got = co_await (*transport)->AuthorizationAsync();
        EXPECT_TRUE(ioc.get_executor().running_in_this_thread());
      },
      asio::detached);
  ioc.run();
  ASSERT_TRUE(got && *got) << (got ? got->error().Text() : "no answer");
  EXPECT_EQ(**got, "Bearer slow");
}

TEST(Transport, WithoutAPoolThePluginRunsOnTheCallersThread) {
  SlowPlugin plugin;
  auto transport = Transport::ForConfig(plugin.ConfigFor());
  ASSERT_TRUE(transport) << transport.error().Text();
  auto got = (*transport)->Authorization();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "Bearer slow");
}

// A listing cancelled while its plug-in runs waits for the plug-in, so no
// thread is left to answer into an executor that is gone by then (the
// sanitizer run reports such a late answer).
TEST(ListNamespaces, CancelledWhilePluginRunsLeavesNoThreadBehind) {
  SlowPlugin plugin;
  // A server that accepts connections (the kernel does) but never answers:
  // the plug-in runs once the connection is made.
  asio::io_context server_ioc;
  asio::ip::tcp::acceptor silent(server_ioc, {asio::ip::make_address("127.0.0.1"), 0});
  Config cfg = plugin.ConfigFor();
  cfg.host = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  vx::Context ctx = vx::Context::Background().WithCancel();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  auto names = ListNamespaces(ctx, cfg);
  canceller.join();
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().Is(ErrCanceled)) << names.error().Text();
  // Time for a thread that was not joined to answer into the dead executor.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace vx::kube
