#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pesk/pesklog/log.h"

namespace vx::pesk {
namespace {

using namespace std::chrono_literals;

struct Case {
  std::string format;
  std::vector<Arg> args;
  std::string want;
};

TEST(Sprintf, MatchesGo) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"%s", {"x"}, "x"},
      {"%v|%s", {"a", std::string("b")}, "a|b"},
      {"%d", {42}, "42"},
      {"%5d", {42}, "   42"},
      {"%-5d|", {42}, "42   |"},
      {"%05d", {-42}, "-0042"},
      {"% d", {5}, " 5"},
      {"%+d", {5}, "+5"},
      {"%x", {255}, "ff"},
      {"%X", {255}, "FF"},
      {"%#x", {255}, "0xff"},
      {"%x", {-255}, "-ff"},
      {"%o", {8}, "10"},
      {"%b", {5}, "101"},
      {"%c", {65}, "A"},
      {"%q", {65}, "'A'"},
      {"%U", {0x1F600}, "U+1F600"},
      {"%d", {uint64_t{18446744073709551615ULL}}, "18446744073709551615"},
      {"%v", {true}, "true"},
      {"%t", {false}, "false"},
      {"%5t", {true}, " true"},
      {"%q", {"hi\n"}, "\"hi\\n\""},
      {"%q", {"é"}, "\"é\""},
      {"%+q", {"é"}, "\"\\u00e9\""},
      {"%#q", {"hi"}, "`hi`"},
      {"%q", {"a\"b\\"}, "\"a\\\"b\\\\\""},
      {"%q", {"\x01\x7f"}, "\"\\x01\\x7f\""},
      {"%x", {"hi"}, "6869"},
      {"% x", {"hi"}, "68 69"},
      {"%.3s", {"abcdef"}, "abc"},
      {"%5s", {"ab"}, "   ab"},
      {"%-5s|", {"ab"}, "ab   |"},
      {"%.2f", {3.14159}, "3.14"},
      {"%f", {1.0}, "1.000000"},
      {"%6.2f|", {3.14159}, "  3.14|"},
      {"%08.3f", {-3.14159}, "-003.142"},
      {"%+.1f", {2.0}, "+2.0"},
      {"%.0f", {2.5}, "2"},
      {"%e", {1234.5678}, "1.234568e+03"},
      {"%.3g", {1234.0}, "1.23e+03"},
      {"%g", {100000000.0}, "1e+08"},
      {"%v", {1.0}, "1"},
      {"%v", {0.1 + 0.2}, "0.30000000000000004"},
      {"%v", {100000.0}, "100000"},
      {"%v", {1000000.0}, "1e+06"},
      {"%v", {12345678.9}, "1.23456789e+07"},
      {"%v", {1e20}, "1e+20"},
      {"%v", {0.0001}, "0.0001"},
      {"%v", {0.00001}, "1e-05"},
      {"%v", {0.0}, "0"},
      {"%v", {std::nan("")}, "NaN"},
      {"%v", {inf}, "+Inf"},
      {"%v", {-inf}, "-Inf"},
      {"%10.4v", {3.14159}, "     3.142"},
      {"%d", {"x"}, "%!d(string=x)"},
      {"%s", {5}, "%!s(int=5)"},
      {"%t", {1.5}, "%!t(float64=1.5)"},
      {"%d", {}, "%!d(MISSING)"},
      {"%s and %v", {"a"}, "a and %!v(MISSING)"},
      {"a", {1}, "a%!(EXTRA int=1)"},
      {"%s", {"a", "b", 2}, "a%!(EXTRA string=b, int=2)"},
      {"100%", {1}, "100%!(NOVERB)%!(EXTRA int=1)"},
      {"%z", {1}, "%!z(int=1)"},
      {"100%%", {}, "100%"},
      {"%[2]s %[1]s", {"a", "b"}, "b a"},
      {"%[3]d", {1}, "%!d(BADINDEX)"},
      {"%*d", {5, 42}, "   42"},
      {"%-*d|", {4, 7}, "7   |"},
      {"%*d", {"x", 42}, "%!(BADWIDTH)42"},
      {"%v", {Arg()}, "<nil>"},
      {"%s", {Arg()}, "%!s(<nil>)"},
      {"%T", {1}, "int"},
      {"%v", {vx::Error("boom")}, "boom"},
      {"%s", {vx::Error("boom").Wrap("ctx")}, "ctx: boom"},
      {"%q", {vx::Error("boom")}, "\"boom\""},
      {"%v", {std::vector<std::string>{"a", "b"}}, "[a b]"},
      {"%q", {std::vector<std::string>{"a", "b"}}, "[\"a\" \"b\"]"},
      {"%d", {ArgList{1, 2}}, "[1 2]"},
      {"%v", {ArgList{}}, "[]"},
      {"%v", {90s}, "1m30s"},
      {"%v", {250ms}, "250ms"},
      {"%s", {1h}, "1h0m0s"},
      {"%v", {1500ns}, "1.5µs"},
      {"%v", {0s}, "0s"},
      {"%v", {-90s}, "-1m30s"},
      {"%v", {1500ms}, "1.5s"},
      {"%v", {3723s + 4ms}, "1h2m3.004s"},
      {"%v", {7ns}, "7ns"},
      {"%d", {2s}, "2000000000"},
      {"%+v", {ArgObject{{"a", 1}, {"b", "x"}}}, "{a:1 b:x}"},
      {"%v", {ArgObject{{"a", 1}, {"b", "x"}}}, "{1 x}"},
      {"%v", {Bytes{{1, 2}}}, "[1 2]"},
      {"%s", {Bytes{{'h', 'i'}}}, "hi"},
      {"%x", {Bytes{{1, 0xab}}}, "01ab"},
      {"%v", {Redacted{}}, "[redacted]"},
      {"%v", {Arg::Time{}}, "1970-01-01 00:00:00 +0000 UTC"},
      {"%v", {Arg::Time{} + 1500ms}, "1970-01-01 00:00:01.5 +0000 UTC"},
      {"%s %d", {"é", 3}, "é 3"},
      // Numbers past Go's limit of 1e6 in widths, precisions and indexes.
      {"%777777777d|", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%.99999999d", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%1000000d", {1}, std::string(999999, ' ') + "1"},
      {"%[99999999999999]d", {1}, "%!d(BADINDEX)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sprintf(c.format, c.args), c.want) << "format " << c.format;
}

TEST(Sprintf, VariadicFormMatchesListForm) {
  EXPECT_EQ(Sprintf("%s=%d", "a", 1), "a=1");
  EXPECT_EQ(Sprintf("%v", std::vector<std::string>{"x"}), "[x]");
}

TEST(Sprint, BlankOnlyBetweenNonStrings) {
  EXPECT_EQ(Sprint({"a", "b"}), "ab");
  EXPECT_EQ(Sprint({1, 2}), "1 2");
  EXPECT_EQ(Sprint({"a", 1, 2, "b"}), "a1 2b");
  EXPECT_EQ(Sprint({vx::Error("x"), vx::Error("y")}), "x y");
  EXPECT_EQ(Sprint({}), "");
}

TEST(Sprintln, BlankBetweenAll) {
  EXPECT_EQ(Sprintln({"a", 1, "b"}), "a 1 b");
  EXPECT_EQ(Sprintln({}), "");
}

TEST(FormatValue, GoV) {
  EXPECT_EQ(FormatValue(Arg(3.5)), "3.5");
  EXPECT_EQ(FormatValue(Arg(-7)), "-7");
  EXPECT_EQ(FormatValue(Arg(std::chrono::minutes(2))), "2m0s");
}

TEST(Level, ParseAndEnv) {
  Level l;
  for (std::string n : {"debug", "DEBUG", "Info", "warn", "error", "dpanic", "panic", "FATAL", ""})
    EXPECT_TRUE(ParseLevel(n, &l)) << n;
  EXPECT_FALSE(ParseLevel("bogus", &l));
  EXPECT_FALSE(ParseLevel("warning", &l));

  SetLevel(Level::Info);
  ::setenv("PESK_TEST_A", "bogus", 1);
  ::setenv("PESK_TEST_B", "Debug", 1);
  auto restore = SetLevelFromEnv({"PESK_TEST_UNSET_X", "PESK_TEST_A", "PESK_TEST_B"});
  // The unset variable reads as empty, which is info and parses first.
  EXPECT_EQ(GetLevel(), Level::Info);
  restore();
  auto restore2 = SetLevelFromEnv({"PESK_TEST_A", "PESK_TEST_B"});
  EXPECT_EQ(GetLevel(), Level::Debug);
  restore2();
  EXPECT_EQ(GetLevel(), Level::Info);
  auto noop = SetLevelFromString("nope");
  noop();
  EXPECT_EQ(GetLevel(), Level::Info);
  ::unsetenv("PESK_TEST_A");
  ::unsetenv("PESK_TEST_B");
}

}  // namespace
}  // namespace vx::pesk
