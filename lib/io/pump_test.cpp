#include "lib/io/pump.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/async.h"

namespace vx::io {
namespace {

// A source that hands out scripted pieces (cut to the reader's buffer), then
// an error or the end; a sink that records what it is given and can fail or
// hold a write until released.
class Scripted : public ByteStream {
 public:
  explicit Scripted(asio::any_io_executor ex) : release_(ex) {}
  std::deque<std::string> pieces;
  std::optional<std::string> read_error;  // after the pieces; else the end
  std::optional<size_t> fail_write;       // this write (0-based) fails
  std::optional<size_t> hold_write;       // this write waits for Release()
  std::string written;
  size_t reads = 0, writes = 0;
  std::vector<size_t> read_sizes;  // the buffer offered to each read
  bool write_closed = false, closed = false;

  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override {
    ++reads;
    read_sizes.push_back(buf.size());
    if (pieces.empty()) {
      if (read_error) co_return Fail(*read_error);
      co_return size_t{0};
    }
    auto& p = pieces.front();
    size_t n = std::min(p.size(), buf.size());
    p.copy(static_cast<char*>(buf.data()), n);
    p.erase(0, n);
    if (p.empty()) pieces.pop_front();
    co_return n;
  }
  asio::awaitable<Status> Write(asio::const_buffer buf) override {
    size_t i = writes++;
    if (hold_write == i) co_await release_.Wait();
    if (fail_write == i) co_return Fail("write refused");
    written.append(static_cast<const char*>(buf.data()), buf.size());
    co_return Ok();
  }
  asio::awaitable<Status> CloseWrite() override {
    write_closed = true;
    co_return Ok();
  }
  void Close() override { closed = true; }
  void Release() { release_.Fire(); }

 private:
  AsyncSignal release_;
};

Result<uint64_t> RunPump(asio::io_context& ioc, Scripted& from, Scripted& to, PumpOptions opts) {
  std::optional<Result<uint64_t>> out;
  asio::co_spawn(ioc, Pump(from, to, std::move(opts)), [&](std::exception_ptr e, Result<uint64_t> r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  ioc.run();
  EXPECT_TRUE(out.has_value()) << "the pump did not finish";
  return out ? *out : Fail("unfinished");
}

TEST(Pump, CopiesUntilTheEndOrTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<std::string> read_error;
    std::optional<size_t> fail_write;
    bool half_close;
    std::string want_written;
    std::optional<std::string> want_error;
    bool want_write_closed;
  };
  const std::string big(10000, 'x');
  const std::vector<Case> cases = {
      {"pieces larger than the buffer arrive whole and in order",
       {"abc" + big, "defg"},
       {},
       {},
       false,
       "abc" + big + "defg",
       {},
       false},
      {"an empty source copies nothing", {}, {}, {}, false, "", {}, false},
      {"the end half-closes the destination when asked", {"hello"}, {}, {}, true, "hello", {}, true},
      {"a read failure ends the copy with its error, earlier bytes delivered",
       {"first"},
       "stream reset",
       {},
       true,
       "first",
       "stream reset",
       false},
      {"a write failure ends the copy with its error", {"a", "b", "c"}, {}, 1, true, "a", "write refused", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    Scripted from(ioc.get_executor()), to(ioc.get_executor());
    from.pieces.assign(c.pieces.begin(), c.pieces.end());
    from.read_error = c.read_error;
    to.fail_write = c.fail_write;
    uint64_t counted = 0;
    auto r = RunPump(ioc, from, to,
                     {.buffer_size = 4096, .half_close = c.half_close, .copied = [&](size_t n) { counted += n; }});
    EXPECT_EQ(to.written, c.want_written);
    EXPECT_EQ(counted, c.want_written.size());
    EXPECT_EQ(to.write_closed, c.want_write_closed);
    if (c.want_error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), *c.want_error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, c.want_written.size());
    }
    if (c.fail_write) EXPECT_EQ(from.reads, *c.fail_write + 1) << "read on after a failed write";
    EXPECT_FALSE(from.closed || to.closed) << "the pump closes nothing itself";
  }
}

TEST(Pump, ReadsNothingMoreWhileAWriteWaits) {
  asio::io_context ioc;
  Scripted from(ioc.get_executor()), to(ioc.get_executor());
  from.pieces = {"one", "two", "three"};
  to.hold_write = 0;
  std::optional<Result<uint64_t>> out;
  asio::co_spawn(ioc, Pump(from, to, {.buffer_size = 16}), [&](std::exception_ptr, Result<uint64_t> r) { out = r; });
  // The held write keeps a timer pending: run until nothing more moves.
  while (ioc.poll() > 0) {
  }
  EXPECT_FALSE(out.has_value());
  EXPECT_EQ(from.reads, 1u);
  EXPECT_EQ(to.written, "");
  to.Release();
  ioc.restart();
  ioc.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(out.has_value() && out->has_value());
  EXPECT_EQ(to.written, "onetwothree");
}

TEST(Pump, AnIdleSizeBufferUntilAReadFillsIt) {
  asio::io_context ioc;
  Scripted from(ioc.get_executor()), to(ioc.get_executor());
  from.pieces = {"ab", std::string(16, 'a'), std::string(64, 'b'), "c", "d"};
  auto r = RunPump(ioc, from, to, {.buffer_size = 64, .idle_size = 16});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(to.written, "ab" + std::string(16, 'a') + std::string(64, 'b') + "cd");
  // Short reads keep the small buffer; one that fills it brings the large
  // one, which stays while reads fill it and goes at the first short one.
  EXPECT_EQ(from.read_sizes, (std::vector<size_t>{16, 16, 64, 64, 16, 16}));
}

}  // namespace
}  // namespace vx::io
