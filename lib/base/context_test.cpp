#include "lib/base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace vx {
namespace {

TEST(Context, ChildCancelledWithParent) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.WithCancel();
  int fired = 0;
  child.OnDone([&] { ++fired; });
  EXPECT_FALSE(child.Done());
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().error().Is(ErrCanceled));
  EXPECT_EQ(fired, 1);
  child.OnDone([&] { ++fired; });  // already done: runs at once
  EXPECT_EQ(fired, 2);
}

TEST(Context, CancellingChildLeavesParent) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.WithCancel();
  child.Cancel();
  EXPECT_FALSE(parent.Done());
}

TEST(Context, DeadlineFiresWithoutPolling) {
  auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(20));
  EXPECT_TRUE(ctx.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(ctx.Err().error().Is(ErrDeadlineExceeded));
  auto child = ctx.WithCancel();
  EXPECT_TRUE(child.Err().error().Is(ErrDeadlineExceeded));
}

}  // namespace
}  // namespace vx
