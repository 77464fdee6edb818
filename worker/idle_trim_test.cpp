#include "worker/idle_trim.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>

namespace vx::worker {
namespace {

using namespace std::chrono_literals;

struct IdleTrimTest : ::testing::Test {
  boost::asio::io_context io;
  int trims = 0;
  std::shared_ptr<IdleTrim> trim = std::make_shared<IdleTrim>(io.get_executor(), 20ms, [this] { ++trims; });

  void RunFor(std::chrono::milliseconds d) {
    io.restart();
    io.run_for(d);
  }
};

TEST_F(IdleTrimTest, TrimsOnceAfterABurstHasEnded) {
  {
    std::vector<std::unique_ptr<IdleTrim::Session>> burst;
    for (int i = 0; i < 100; ++i) burst.push_back(std::make_unique<IdleTrim::Session>(trim));
    RunFor(50ms);
    EXPECT_EQ(trims, 0) << "no trim while sessions live";
  }
  RunFor(100ms);
  EXPECT_EQ(trims, 1);
}

TEST_F(IdleTrimTest, ASessionBegunDuringTheQuietSpellPutsTheTrimOff) {
  std::optional<IdleTrim::Session> first(trim);
  first.reset();
  IdleTrim::Session second(trim);
  RunFor(100ms);
  EXPECT_EQ(trims, 0);
}

TEST_F(IdleTrimTest, SessionsThatComeAndGoQuicklyCostOneTrimPerQuietSpell) {
  for (int i = 0; i < 50; ++i) IdleTrim::Session s(trim);
  RunFor(100ms);
  EXPECT_EQ(trims, 1);
}

}  // namespace
}  // namespace vx::worker
