// g++ 12 destroys a temporary made by aggregate initialization (a lambda
// that captures by value, `Options{.x = 1}`, an aggregate default argument)
// twice when its full-expression contains co_await. The tree names such
// temporaries before the co_await (tests/tree checks it); these cases hold the
// shapes it relies on to exactly one destruction per construction.
#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <string>

#include "lib/base/blocking_pool.h"
#include "lib/base/context.h"

namespace vx {
namespace asio = boost::asio;
namespace {

// Counts live objects and destructions of objects already destroyed.
struct Counted {
  static inline int live = 0;
  static inline int twice = 0;
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  Counted(Counted&&) noexcept { ++live; }
  ~Counted() {
    if (gone) ++twice;
    gone = true;
    --live;
  }
  bool gone = false;
};

struct Options {
  Counted owned{};
  std::shared_ptr<int> shared;
  int size = 0;
};

Options MakeOptions() { return {.shared = std::make_shared<int>(7), .size = 3}; }

asio::awaitable<void> Yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

template <class F>
asio::awaitable<int> CallLater(F f) {
  co_await Yield();
  co_return f();
}
asio::awaitable<int> OptionsByValue(Options o) {
  co_await Yield();
  co_return o.size + *o.shared;
}
asio::awaitable<int> OptionsByRef(const Options& o) {
  co_await Yield();
  co_return o.size + *o.shared;
}
asio::awaitable<int> Take(Counted, std::string s, std::shared_ptr<int> p) {
  co_await Yield();
  co_return static_cast<int>(s.size()) + *p;
}

int RunToEnd(asio::awaitable<int> (*body)(BlockingPool&)) {
  asio::io_context ioc;
  BlockingPool pool(1);
  auto answer = asio::co_spawn(ioc, body(pool), asio::use_future);
  ioc.run();
  return answer.get();
}

class CoAwaitTemporaries : public ::testing::Test {
 protected:
  void SetUp() override { Counted::live = Counted::twice = 0; }
  void TearDown() override {
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(Counted::twice, 0);
  }
};

TEST_F(CoAwaitTemporaries, NamedLambdaWithOwningCaptures) {
  // The pg proxy's renewal: a call owning a cancellable context, run on the pool.
  EXPECT_EQ(RunToEnd([](BlockingPool& pool) -> asio::awaitable<int> {
              Context stop = Context::Background().WithCancel();
              Counted owned;
              auto call = [stop, owned] { return stop.Done() ? 0 : 1; };
              int on_pool = co_await pool.Run(call);
              auto later = [stop, owned, s = std::make_shared<int>(2)] { return *s; };
              co_return on_pool + co_await CallLater(later);
            }),
            3);
}

TEST_F(CoAwaitTemporaries, NamedOrReturnedOptions) {
  EXPECT_EQ(RunToEnd([](BlockingPool&) -> asio::awaitable<int> {
              const Options named{.shared = std::make_shared<int>(1), .size = 1};
              int sum = co_await OptionsByRef(named);
              sum += co_await OptionsByValue(named);
              Options moved{.shared = std::make_shared<int>(1), .size = 1};
              sum += co_await OptionsByValue(std::move(moved));
              sum += co_await OptionsByValue(MakeOptions());
              co_return sum;
            }),
            2 + 2 + 2 + 10);
}

TEST_F(CoAwaitTemporaries, TemporariesOfClassesWithConstructors) {
  EXPECT_EQ(RunToEnd([](BlockingPool&) -> asio::awaitable<int> {
              co_return co_await Take(Counted(), std::string(40, 'x'), std::make_shared<int>(2));
            }),
            42);
}

}  // namespace
}  // namespace vx
