#include "pkg/table/table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vx::table {
namespace {

std::string Render(const std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& header) {
  std::ostringstream out;
  Table t(out);
  if (!header.empty()) t.Columns(header);
  for (const auto& r : rows) t.Row(r);
  EXPECT_TRUE(t.Flush().has_value());
  return out.str();
}

TEST(Table, WidestCellPlusFive) {
  EXPECT_EQ(Render({{"verbose", "false"}}, {"Name", "Value"}),
            "NAME        VALUE\n"
            "verbose     false\n");
}

TEST(Table, ColumnWidths) {
  struct Case {
    std::string widest;
    size_t width;
  };
  for (const Case& c : {Case{"abc", 10}, Case{"abcde", 10}, Case{"abcdef", 11}, Case{"abcdefghijkl", 17}}) {
    std::string out = Render({{c.widest, "x"}}, {});
    EXPECT_EQ(out, c.widest + std::string(c.width - c.widest.size(), ' ') + "x\n") << c.widest;
  }
}

TEST(Table, LastCellIsNotPadded) {
  EXPECT_EQ(Render({{"a", "b", "c"}, {"dd", "e", "f"}}, {}),
            "a         b         c\n"
            "dd        e         f\n");
}

TEST(Table, TabInCellStartsNewColumn) {
  EXPECT_EQ(Render({{"a\tb", "c"}}, {"x", "y", "z"}),
            "X         Y         Z\n"
            "a         b         c\n");
}

TEST(Table, HeaderOnly) { EXPECT_EQ(Render({}, {"Name", "Value"}), "NAME      VALUE\n"); }

TEST(Table, UnicodeCountsRunes) { EXPECT_EQ(Render({{"héllo", "x"}}, {}), "héllo     x\n"); }

// Lines without a cell in a column end that column's block, as in Go's
// text/tabwriter.
TEST(Align, ColumnBlocks) {
  EXPECT_EQ(Align("a\tb\tc\nlonger-cell\te\nsingle\nx\ty\n"),
            "a               b         c\n"
            "longer-cell     e\n"
            "single\n"
            "x         y\n");
  EXPECT_EQ(Align("a\tb"), "a         b");
  EXPECT_EQ(Align(""), "");
}

TEST(Table, FlushFailsOnBadStream) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  Table t(out);
  t.Row({"a", "b"});
  EXPECT_FALSE(t.Flush().has_value());
}

}  // namespace
}  // namespace vx::table
