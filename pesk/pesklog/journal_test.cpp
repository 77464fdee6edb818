#include "pesk/pesklog/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vx::pesk {
namespace {

std::string StreamName(int fd, long inode_delta = 0) {
  struct stat st;
  EXPECT_EQ(fstat(fd, &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + inode_delta);
}

TEST(JournalStream, OnlyTheNamedStreamCounts) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  const int fd = fileno(f);
  const std::string mine = StreamName(fd);
  struct Case {
    const char* name;
    std::string value;
    bool unset;
    bool journal;
  };
  const Case cases[] = {
      {"unset", "", true, false},
      {"this descriptor", mine, false, true},
      {"another inode", StreamName(fd, 1), false, false},
      {"empty", "", false, false},
      {"no colon", std::to_string(12345), false, false},
      {"no device", ":" + mine.substr(mine.find(':') + 1), false, false},
      {"no inode", mine.substr(0, mine.find(':') + 1), false, false},
      {"trailing text", mine + "x", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsJournalStream(fd, c.unset ? nullptr : c.value.c_str()), c.journal) << c.name;
  fclose(f);
}

std::string ReadAll(FILE* f) {
  std::string out;
  rewind(f);
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(JournalStream, LinesCarryTheirPriorityOnlyThere) {
  for (bool journal : {false, true}) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    if (journal) setenv("JOURNAL_STREAM", StreamName(fileno(f)).c_str(), 1);
    else setenv("JOURNAL_STREAM", "0:0", 1);
    auto w = FdWriter(fileno(f));
    unsetenv("JOURNAL_STREAM");
    w->WriteLine(Level::Debug, "d\n");
    w->WriteLine(Level::Info, "i\n");
    w->WriteLine(Level::Warn, "w\n");
    w->WriteLine(Level::Error, "e\n");
    w->WriteLine(Level::Fatal, "f\n");
    w->WriteLine(Level::Error, "two\nlines\n");
    w->Write("plain\n");
    EXPECT_EQ(ReadAll(f), journal ? "<7>d\n<6>i\n<4>w\n<3>e\n<2>f\n<3>two\n<3>lines\nplain\n"
                                  : "d\ni\nw\ne\nf\ntwo\nlines\nplain\n");
    fclose(f);
  }
}

}  // namespace
}  // namespace vx::pesk
