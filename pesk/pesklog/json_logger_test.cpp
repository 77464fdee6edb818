#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <regex>

#include "lib/base/clock.h"
#include "pesk/pesklog/capture_writer_test.h"
#include "pesk/pesklog/log.h"
#include "pesk/pesklog/stack_trace.h"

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

// What addr2line says about an offset in this test program.
std::string Decode(const std::string& offset) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "no /proc/self/exe";
  std::string cmd = "addr2line -f -i -C -e " + std::string(self, static_cast<size_t>(n)) + " " + offset + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::vector<std::string> TraceLines(const std::string& trace) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = trace.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(trace.substr(start, nl - start));
  lines.push_back(trace.substr(start));
  return lines;
}

TEST_F(JSONLoggerTest, ErrorCarriesStackTrace) {
  const int line = __LINE__ + 1;
  Errorw("failed", "attempt", 3, "took", std::chrono::milliseconds(1500), "name", "x\"y");
  auto j = Line(0);
  EXPECT_EQ(j["level"], "error");
  EXPECT_EQ(j["attempt"], 3);
  EXPECT_DOUBLE_EQ(j["took"].get<double>(), 1.5);
  EXPECT_EQ(j["name"], "x\"y");
  ASSERT_TRUE(j.contains("stacktrace"));
  std::string trace = j["stacktrace"].get<std::string>();
  // The build-id once, then one module and offset per frame: addresses of
  // one run mean nothing later, offsets decode against the debug file.
  auto lines = TraceLines(trace);
  ASSERT_GE(lines.size(), 3u) << trace;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("build-id [0-9a-f]{40}"))) << trace;
  EXPECT_EQ(lines[0].substr(9), ProgramBuildId());
  const std::string program = "vx_pesklog_test";
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex("[A-Za-z0-9_.+-]+\\+0x[0-9a-f]+"))) << lines[i];
  // The trace starts where the program called the message function (whose
  // template is compiled into the caller), not inside the logging library.
  ASSERT_EQ(lines[1].rfind(program + "+0x", 0), 0u) << trace;
  ASSERT_EQ(lines[2].rfind(program + "+0x", 0), 0u) << trace;
  const std::string top = Decode(lines[1].substr(program.size() + 1) + " " + lines[2].substr(program.size() + 1));
  // With line tables the call's file and line, without them the symbol.
  EXPECT_TRUE(top.find("json_logger_test.cpp:" + std::to_string(line)) != std::string::npos ||
              top.find("ErrorCarriesStackTrace") != std::string::npos)
      << top << trace;
  EXPECT_EQ(top.find("json_logger.cpp"), std::string::npos) << top;
  EXPECT_EQ(top.find("stack_trace.cpp"), std::string::npos) << top;
  EXPECT_EQ(top.find("logger.cpp"), std::string::npos) << top;
  Warnf("w");
  EXPECT_FALSE(Line(1).contains("stacktrace"));
}

[[gnu::noinline]] void ErrorAtDepth(int depth, const std::string& msg) {
  if (depth > 0) {
    ErrorAtDepth(depth - 1, msg);
    // Keeps the recursion a real call, not a loop.
    asm volatile("" ::: "memory");
    return;
  }
  Errorf("%s", msg);
}

TEST_F(JSONLoggerTest, DeepStacksAndLongMessagesStayUnderEightKiB) {
  struct Case {
    const char* name;
    int depth;
    size_t message;
    bool cut;
  };
  const Case cases[] = {
      {"shallow", 0, 10, false},
      {"deeper than the frames kept", 400, 10, true},
      {"long message", 0, 7900, true},
      {"message alone over the limit", 0, 9000, true},
  };
  for (const auto& c : cases) {
    capture_->lines.clear();
    ErrorAtDepth(c.depth, std::string(c.message, 'm'));
    ASSERT_EQ(capture_->lines.size(), 1u) << c.name;
    const std::string& raw = capture_->lines[0];
    if (c.message < 8000) {
      EXPECT_LT(raw.size(), 8192u) << c.name;
    }
    auto trace = Line(0)["stacktrace"].get<std::string>();
    EXPECT_EQ(std::regex_search(trace, std::regex("\n\\+([0-9]+ or more|[0-9]+|more) frames$")),
              c.cut && c.message < 8000)
        << c.name << ": " << trace;
  }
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
