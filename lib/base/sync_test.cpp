#include "lib/base/sync.h"

#include <gtest/gtest.h>

#include <atomic>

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
  for (int i = 0; i < 4; ++i) g.Go([&](const Context&) -> Status { ++ran; return Ok(); });
  EXPECT_TRUE(g.Wait());
  EXPECT_EQ(ran, 4);
}

}  // namespace
}  // namespace vx
