#include "lib/base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace vx {
namespace {

TEST(TaskGroup, FirstFailureCancelsTheOthersAndIsReturned) {
  TaskGroup g(Context::Background());
  std::atomic<bool> other_saw_cancel{false};
  Latch failed;
  g.Go([&](const Context& ctx) -> Status {
    failed.Wait();
    while (!ctx.Done()) std::this_thread::yield();
    other_saw_cancel = true;
    return Fail("second");
  });
  g.Go([&](const Context&) -> Status {
    Status st = Fail("first");
    failed.Open();
    return st;
  });
  Status st = g.Wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "first");
  EXPECT_TRUE(other_saw_cancel);
}

TEST(TaskGroup, AllSucceedingIsOk) {
  TaskGroup g(Context::Background());
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i)
    g.Go([&](const Context&) -> Status {
      ++ran;
      return Ok();
    });
  EXPECT_TRUE(g.Wait());
  EXPECT_EQ(ran, 4);
}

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
  EXPECT_FALSE(h.Post(3));
  Handover<int> h2;
  auto ctx = Context::Background().WithCancel();
  std::thread r([&] { EXPECT_FALSE(h2.Receive(ctx)); });
  ctx.Cancel();
  r.join();
}

TEST(Handover, OnlyTheFirstValueIsTaken) {
  Handover<std::string> h;
  EXPECT_TRUE(h.Post("one"));
  EXPECT_FALSE(h.Post("two"));
  EXPECT_FALSE(h.Send(Context::Background(), "three"));  // refused at once, not blocked
  auto got = h.Receive(Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "one");
  EXPECT_FALSE(h.Post("four"));  // one value per hand-over
}

TEST(Handover, ReceiveEndsWithItsContext) {
  Handover<int> h;
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  EXPECT_FALSE(h.Receive(ctx));
}

TEST(Handover, AWithdrawnValueLeavesRoomForTheNext) {
  Handover<int> h;
  auto ctx = Context::Background().WithCancel();
  ctx.Cancel();
  EXPECT_FALSE(h.Send(ctx, 1));
  EXPECT_TRUE(h.Post(2));
  EXPECT_EQ(h.Receive(Context::Background()), 2);
}

}  // namespace
}  // namespace vx
