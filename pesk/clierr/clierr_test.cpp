#include "pesk/clierr/clierr.h"

#include <gtest/gtest.h>

#include <mutex>

#include "pesk/pesklog/capture_writer_test.h"

namespace vx::pesk::clierr {
namespace {

using Capture = CaptureWriter;

class ClierrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = std::make_shared<Capture>();
    restore_ = ReplaceGlobals(pesk::New(&SharedLevel(), {WithWriter(capture_), WithNoColor(&no_color_)}));
    SetLevel(Level::Debug);
  }
  void TearDown() override {
    restore_();
    SetLevel(Level::Info);
  }
  bool no_color_ = true;
  std::shared_ptr<Capture> capture_;
  std::function<void()> restore_;
};

TEST_F(ClierrTest, ErrorLineThenHints) {
  vx::Error e = clierr::New("Velmora Cloud API returned an error (code 401): nope",
                            clierr::Infof("To log in to Velmora Cloud, run: '%s'", "vx login"));
  EXPECT_EQ(e.Text(), "Velmora Cloud API returned an error (code 401): nope");
  EXPECT_TRUE(PrintCLIError(e));
  EXPECT_EQ(capture_->All(),
            "[✘] Velmora Cloud API returned an error (code 401): nope\n"
            "[i] To log in to Velmora Cloud, run: 'vx login'\n");
}

TEST_F(ClierrTest, ExcludeDefaultErrorPrintsOnlyMessages) {
  Err err;
  err.ErrText = "hidden";
  err.ExcludeDefaultError = true;
  err.Messages = {std::make_shared<Msg>(clierr::Info("one")), std::make_shared<Msg>(clierr::Info("two"))};
  vx::Error e = ToError(err);
  EXPECT_TRUE(PrintCLIError(e));
  EXPECT_EQ(capture_->All(), "[i] one\n[i] two\n");
}

TEST_F(ClierrTest, WrappedErrorIsPlain) {
  vx::Error e = clierr::New("inner", clierr::Info("hint")).Wrap("outer");
  EXPECT_FALSE(PrintCLIError(e));
  EXPECT_EQ(AsErr(e), nullptr);
  EXPECT_EQ(e.Text(), "outer: inner");
  EXPECT_EQ(capture_->All(), "");
}

TEST_F(ClierrTest, EveryKind) {
  std::vector<Msg> msgs = {
      Msg(0, "plain %d", {1}),        clierr::Info("info ", 1),     clierr::Success("ok"),
      clierr::Error("err"),           clierr::Warn("warn"),         clierr::Debug("dbg"),
      clierr::Logf("logf %s", "x"),   clierr::Infof("infof %d", 2), clierr::Successf("done %s", "y"),
      clierr::Errorf("errorf %v", 3), clierr::Warnf("warnf"),       clierr::Debugf("debugf %q", "z"),
      Msg(42, "unknown %d", {4}),     Msg(0, "100%", {}),
  };
  for (auto& m : msgs) m.Print();
  EXPECT_EQ(capture_->All(),
            "plain 1\n"
            "[i] info 1\n"
            "[✔] ok\n"
            "[✘] err\n"
            "[!] warn\n"
            "[DEBUG] dbg\n"
            "logf x\n"
            "[i] infof 2\n"
            "[✔] done y\n"
            "[✘] errorf 3\n"
            "[!] warnf\n"
            "[DEBUG] debugf \"z\"\n"
            "unknown 4\n"
            "100%\n");
}

TEST_F(ClierrTest, TextRunsOnToSecondLine) {
  vx::Error e = clierr::New(
      Sprintf("%s.\nTo get started with Velmora Cloud, please run: '%s'", {"auth token not found", "vx login"}));
  PrintCLIError(e);
  EXPECT_EQ(capture_->All(), "[✘] auth token not found.\nTo get started with Velmora Cloud, please run: 'vx login'\n");
}

}  // namespace
}  // namespace vx::pesk::clierr
