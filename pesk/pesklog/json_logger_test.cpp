#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "lib/base/clock.h"
#include "pesk/pesklog/capture_writer_test.h"
#include "pesk/pesklog/log.h"

namespace vx::pesk {
namespace {

using Capture = CaptureWriter;

class JSONLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = std::make_shared<Capture>();
    clock_ = std::make_unique<FakeClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    auto l = NewProduction(&SharedLevel(), {capture_, clock_.get()});
    ASSERT_TRUE(l.has_value());
    restore_ = ReplaceGlobals(*l);
    SetLevel(Level::Info);
  }
  void TearDown() override {
    restore_();
    SetLevel(Level::Info);
  }
  nlohmann::json Line(size_t i) { return nlohmann::json::parse(capture_->lines.at(i)); }

  std::shared_ptr<Capture> capture_;
  std::unique_ptr<FakeClock> clock_;
  std::function<void()> restore_;
};

TEST_F(JSONLoggerTest, InfoLineKeys) {
  int line = __LINE__ + 1;
  Infof("hello %s", "world");
  ASSERT_EQ(capture_->lines.size(), 1u);
  const std::string& raw = capture_->lines[0];
  EXPECT_EQ(raw.back(), '\n');
  EXPECT_EQ(raw.rfind("{\"level\":\"info\",\"ts\":1700000000,\"caller\":", 0), 0u) << raw;
  auto j = Line(0);
  EXPECT_EQ(j["level"], "info");
  EXPECT_DOUBLE_EQ(j["ts"].get<double>(), 1700000000.0);
  EXPECT_EQ(j["caller"], "pesklog/json_logger_test.cpp:" + std::to_string(line));
  EXPECT_EQ(j["msg"], "hello world");
  EXPECT_FALSE(j.contains("stacktrace"));
  EXPECT_EQ(j.size(), 4u);
}

TEST_F(JSONLoggerTest, ErrorCarriesStackTrace) {
  Errorw("failed", "attempt", 3, "took", std::chrono::milliseconds(1500), "name", "x\"y");
  auto j = Line(0);
  EXPECT_EQ(j["level"], "error");
  EXPECT_EQ(j["attempt"], 3);
  EXPECT_DOUBLE_EQ(j["took"].get<double>(), 1.5);
  EXPECT_EQ(j["name"], "x\"y");
  ASSERT_TRUE(j.contains("stacktrace"));
  std::string trace = j["stacktrace"].get<std::string>();
  EXPECT_FALSE(trace.empty());
  // The trace starts at the program, not inside the logging library.
  EXPECT_EQ(trace.rfind("vx::pesk::", 0), std::string::npos) << trace;
  Warnf("w");
  EXPECT_FALSE(Line(1).contains("stacktrace"));
}

TEST_F(JSONLoggerTest, FollowsTheSharedLevel) {
  Debugf("no");
  SetLevel(Level::Debug);
  Debugf("yes");
  ASSERT_EQ(capture_->lines.size(), 1u);
  EXPECT_EQ(Line(0)["level"], "debug");
}

TEST_F(JSONLoggerTest, SamplesPerSecondPerMessage) {
  for (int i = 0; i < 350; ++i) Infof("same");
  // First 100, then the 200th and the 300th.
  EXPECT_EQ(capture_->lines.size(), 102u);
  for (int i = 0; i < 5; ++i) Infof("other");
  for (int i = 0; i < 5; ++i) Warnf("same");
  EXPECT_EQ(capture_->lines.size(), 112u);
  clock_->Advance(std::chrono::seconds(1));
  for (int i = 0; i < 10; ++i) Infof("same");
  EXPECT_EQ(capture_->lines.size(), 122u);
}

TEST_F(JSONLoggerTest, InvalidUTF8AndControls) {
  Infof("a\xff\x01\n");
  auto j = Line(0);
  EXPECT_EQ(j["msg"], "a\xef\xbf\xbd\x01\n");
}

}  // namespace
}  // namespace vx::pesk
