#include "cmd/cli/command/login/handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cmd/cli/command/login/callback.h"
#include "cmd/cli/command/login/login.h"

namespace vx::cmd::login {
namespace {

TEST(Handover, SendWaitsForTheReceiver) {
  Handover<int> h;
  std::atomic<bool> sent{false};
  std::thread s([&] {
    EXPECT_TRUE(h.Send(Context::Background(), 7));
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent);  // nobody took it yet
  auto got = h.Receive(Context::Background());
  s.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);
}

TEST(Handover, CloseAndCancelReleaseWaiters) {
  Handover<int> h;
  std::thread s([&] { EXPECT_FALSE(h.Send(Context::Background(), 1)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  h.Close();
  s.join();
  EXPECT_FALSE(h.Send(Context::Background(), 2));
  Handover<int> h2;
  auto ctx = Context::Background().WithCancel();
  std::thread r([&] { EXPECT_FALSE(h2.Receive(ctx)); });
  ctx.Cancel();
  r.join();
}

TEST(Login, IssuerAndState) {
  EXPECT_EQ(IssuerFromAuthURL("https://auth.example"), "https://auth.example/");
  EXPECT_EQ(IssuerFromAuthURL("https://auth.example/"), "https://auth.example/");
  EXPECT_EQ(IssuerFromAuthURL("https://auth.example/tenant//"), "https://auth.example/tenant//");  // only one slash goes
  std::string a = NewUUID(), b = NewUUID();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

}  // namespace
}  // namespace vx::cmd::login
