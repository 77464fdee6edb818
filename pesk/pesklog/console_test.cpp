// Golden console lines, byte for byte, with colour off and on.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "pesk/pesklog/capture_writer_test.h"
#include "pesk/pesklog/console_encoder.h"
#include "pesk/pesklog/log.h"

namespace vx::pesk {
namespace {

using namespace std::chrono_literals;

const std::string R = "\x1b[0m";
const std::string GREY = "\x1b[0;38;5;240m";
const std::string WHITE = "\x1b[0;37m";
const std::string YELLOW = "\x1b[0;33m";
const std::string RED = "\x1b[0;31m";
const std::string GREEN = "\x1b[0;32m";
const std::string BRIGHT_BLACK = "\x1b[0;90m";

using Capture = CaptureWriter;

class ConsoleTest : public ::testing::Test {
 protected:
  void Use(bool no_color) {
    no_color_ = no_color;
    capture_ = std::make_shared<Capture>();
    restore_ = ReplaceGlobals(New(&SharedLevel(), {WithWriter(capture_), WithNoColor(&no_color_)}));
    SetLevel(Level::Info);
  }
  void TearDown() override {
    if (restore_) restore_();
    SetLevel(Level::Info);
  }
  std::string Out() { return capture_->All(); }

  bool no_color_ = true;
  std::shared_ptr<Capture> capture_;
  std::function<void()> restore_;
};

TEST_F(ConsoleTest, PlainLinesWithoutColour) {
  Use(true);
  Successf("Successfully logged in");
  Warnf("Retrying in %s", 2s);
  Infow("connected", "peer", "abc");
  Logf("hello");
  Logf("100% sure");
  Errorf("failed: %v", vx::Error("boom").Wrap("creating changeset"));
  Info("a", 1, 2, "b");
  Logln("a", 1, "b");
  Log("x", "y");
  Success("done");
  EXPECT_EQ(Out(),
            "[✔] Successfully logged in\n"
            "[!] Retrying in 2s\n"
            "[i] connected  \tpeer:abc\n"
            "hello\n"
            "100% sure\n"
            "[✘] failed: creating changeset: boom\n"
            "[i] a1 2b\n"
            "a 1 b\n"
            "xy\n"
            "[✔] done\n");
}

TEST_F(ConsoleTest, DebugOnlyAtDebugLevel) {
  Use(true);
  Debugf("hidden %d", 1);
  Debugw("hidden too", "k", 1);
  EXPECT_EQ(Out(), "");
  SetLevel(Level::Debug);
  Debugf("shown %d", 2);
  EXPECT_EQ(Out(), "[DEBUG] shown 2\n");
}

TEST_F(ConsoleTest, LevelFiltersWarnings) {
  Use(true);
  SetLevel(Level::Error);
  Warnf("no");
  Infof("no");
  Successf("no");
  Errorf("yes");
  EXPECT_EQ(Out(), "[✘] yes\n");
}

// Arguments are not even converted when the level is off.
TEST_F(ConsoleTest, DisabledEntriesAreNotFormatted) {
  Use(true);
  struct Probe {
    int* conversions;
    operator std::string() const {
      ++*conversions;
      return "probe";
    }
  };
  int conversions = 0;
  Probe p{&conversions};
  Debug(p);
  EXPECT_EQ(conversions, 0);
  Info(p);
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(Out(), "[i] probe\n");
}

TEST_F(ConsoleTest, FieldValues) {
  Use(true);
  Infow("m", "int", -3, "uint", 7u, "float", 3.5, "big", 1e21, "small", 1e-7, "yes", true, "took", 90s, "fast", 250ms);
  Infow("m", "nan", std::nan(""), "inf", std::numeric_limits<double>::infinity(), "ninf",
        -std::numeric_limits<double>::infinity());
  Infow("m", "at", std::chrono::system_clock::now(), "next", 1);
  Infow("m", "list", std::vector<std::string>{"a", "b"}, "obj", ArgObject{{"x", 1}, {"y", "z"}}, "empty", ArgList{});
  Infow("m", "err", vx::Error("boom"), "secret", Redacted{}, "nil", Arg());
  Infow("m", "a:b", 1, "", "x", "t\tk", 2, "n\nk", 3);
  Infow("m", "odd");
  EXPECT_EQ(capture_->lines.at(0),
            "[i] m  \tint:-3\tuint:7\tfloat:3.5\tbig:1000000000000000000000\tsmall:0.0000001\tyes:true"
            "\ttook:1m30s\tfast:250ms\n");
  EXPECT_EQ(capture_->lines.at(1), "[i] m  \tnan:\"NaN\"\tinf:\"+Inf\"\tninf:\"-Inf\"\n");
  EXPECT_EQ(capture_->lines.at(2), "[i] m  \tat:\tnext:1\n");
  EXPECT_EQ(capture_->lines.at(3), "[i] m  \tlist:[a,b]\tobj:{x:1,y:z}\tempty:[]\n");
  EXPECT_EQ(capture_->lines.at(4), "[i] m  \terr:boom\tsecret:[redacted]\tnil:<nil>\n");
  EXPECT_EQ(capture_->lines.at(5), "[i] m  \ta_b:1\tvalue:x\tt\\tk:2\tn\\nk:3\n");
  EXPECT_EQ(capture_->lines.at(6), "[i] m  \t!BADKEY:odd\n");
}

TEST_F(ConsoleTest, MultiLineValueStartsOnItsOwnLine) {
  Use(true);
  Infow("m", "a", 1, "text", "line1\nline2", "after", 2);
  EXPECT_EQ(Out(), "[i] m  \ta:1\ttext:\nline1\nline2\nafter:2\n");
}

TEST_F(ConsoleTest, TabsInValuesPass) {
  Use(true);
  Infow("m\tx", "k", "a\tb", "next", 1);
  EXPECT_EQ(Out(), "[i] m\tx  \tk:a\tb\tnext:1\n");
}

TEST_F(ConsoleTest, InvalidUTF8IsEscaped) {
  Use(true);
  Infof("bad \xff byte \xc3 end é");
  Infow("m", "k", "v\xfe");
  EXPECT_EQ(Out(), "[i] bad \\ufffd byte \\ufffd end é\n[i] m  \tk:v\\ufffd\n");
}

TEST_F(ConsoleTest, ByteArrayIsHexDump) {
  Use(true);
  Infow("m", "b", Bytes{{'h', 'i', 0x00, 0x7f}}, "n", 1);
  EXPECT_EQ(Out(), "[i] m  \tb:00000000  68 69 00 7f                                       |hi..|\nn:1\n");
}

TEST(HexDump, MatchesCanonicalLayout) {
  std::string s = "Go is an open source programming language.";
  std::vector<uint8_t> d(s.begin(), s.end());
  EXPECT_EQ(HexDump(d),
            "00000000  47 6f 20 69 73 20 61 6e  20 6f 70 65 6e 20 73 6f  |Go is an open so|\n"
            "00000010  75 72 63 65 20 70 72 6f  67 72 61 6d 6d 69 6e 67  |urce programming|\n"
            "00000020  20 6c 61 6e 67 75 61 67  65 2e                    | language.|\n");
  EXPECT_EQ(HexDump({}), "");
}

TEST_F(ConsoleTest, ColourLayout) {
  Use(false);
  Infof("hi");
  Infow("connected", "peer", "abc");
  Logf("hello");
  Successf("ok");
  Warnf("careful");
  Errorf("bad");
  SetLevel(Level::Debug);
  Debugf("dbg");
  Logf("plain %d", 1);
  ASSERT_EQ(capture_->lines.size(), 8u);
  EXPECT_EQ(capture_->lines[0], R + GREY + R + WHITE + "[i] hi" + R + GREY + R + "\n");
  EXPECT_EQ(capture_->lines[1], R + GREY + R + WHITE + "[i] connected  " + R + GREY + "\tpeer:abc" + R + "\n");
  EXPECT_EQ(capture_->lines[2], "hello" + R + GREY + R + "\n");
  EXPECT_EQ(capture_->lines[3], R + GREY + R + WHITE + R + GREEN + "[✔] ok" + R + GREY + R + "\n");
  EXPECT_EQ(capture_->lines[4], R + GREY + R + YELLOW + "[!] careful" + R + GREY + R + "\n");
  EXPECT_EQ(capture_->lines[5], R + GREY + R + RED + "[✘] bad" + R + GREY + R + "\n");
  EXPECT_EQ(capture_->lines[6], R + GREY + R + BRIGHT_BLACK + "[DEBUG] dbg" + R + GREY + R + "\n");
  EXPECT_EQ(capture_->lines[7], "plain 1" + R + GREY + R + "\n");
}

TEST(ConsoleEncoder, LevelsOutsideTheTable) {
  std::string line;
  Entry e{static_cast<Level>(-2), "", "low", {}};
  EncodeConsoleLine(line, e, true);
  EXPECT_EQ(line, "low\n");
  EncodeConsoleLine(line, e, false);
  EXPECT_EQ(line, R + GREY + R + GREY + " low" + R + GREY + R + "\n");
  Entry f{Level::Fatal, "", "x", {}};
  EncodeConsoleLine(line, f, true);
  EXPECT_EQ(line, "[FATAL] x\n");
  EncodeConsoleLine(line, f, false);
  EXPECT_EQ(line, R + GREY + R + RED + "[FATAL] x" + R + GREY + R + "\n");
}

TEST(ConsoleEncoder, ContextFieldsAndStack) {
  std::string line;
  Entry e{Level::Info, "", "m", {{"a", 1}}};
  EncodeConsoleLine(line, e, true, "ctx:1", "trace");
  EXPECT_EQ(line, "[i] m  \ta:1\tctx:1\ntrace\n");
}

TEST_F(ConsoleTest, NoColourMeansNoEscapes) {
  Use(true);
  Infow("a", "b", 1);
  Successf("s");
  Logf("l");
  Errorf("e");
  EXPECT_EQ(Out().find('\x1b'), std::string::npos);
}

// Each line is one write; lines from many threads never interleave.
TEST_F(ConsoleTest, ConcurrentLinesStayWhole) {
  Use(true);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Infow("line", "thread", t, "i", i);
    });
  for (auto& t : ts) t.join();
  ASSERT_EQ(capture_->lines.size(), 1600u);
  for (auto& l : capture_->lines) {
    ASSERT_EQ(l.rfind("[i] line  \tthread:", 0), 0u) << l;
    ASSERT_EQ(std::count(l.begin(), l.end(), '\n'), 1) << l;
  }
}

TEST_F(ConsoleTest, CallerIsTheCallingLine) {
  Use(true);
  struct Last : Logger {
    void Write(const Entry& e) override {
      file = e.file ? e.file : "";
      line = e.line;
    }
    std::string file;
    int line = 0;
  };
  auto last = std::make_shared<Last>();
  auto restore = ReplaceGlobals(last);
  int expected = __LINE__ + 1;
  Infof("x %d", 1);
  EXPECT_EQ(last->line, expected);
  EXPECT_NE(last->file.find("console_test.cpp"), std::string::npos);
  expected = __LINE__ + 1;
  Warn("y", 2);
  EXPECT_EQ(last->line, expected);
  expected = __LINE__ + 1;
  Errorw("z", "k", 1);
  EXPECT_EQ(last->line, expected);
  restore();
}

}  // namespace
}  // namespace vx::pesk
