#include "lib/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/test_unprivileged.h"

namespace vx {
namespace {

std::string TempDir() {
  char tmpl[] = "/tmp/vxfilesXXXXXX";
  return ::mkdtemp(tmpl);
}

TEST(Files, AtomicWriteReplacesAndSetsMode) {
  auto dir = TempDir();
  auto path = dir + "/config";
  ASSERT_TRUE(WriteFileAtomic(path, "one"));
  ASSERT_TRUE(WriteFileAtomic(path, "two", {.mode = 0640}));
  EXPECT_EQ(*ReadFile(path), "two");
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary files left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST(Files, FailedWriteIntoMissingDirectoryCreatesNothing) {
  auto dir = TempDir();
  auto r = WriteFileAtomic(dir + "/missing/config", "x");
  EXPECT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
  std::filesystem::remove_all(dir);
}

TEST(Files, ErrorsNameTheCallersPathNotTheTemporaryFile) {
  auto dir = TempDir();
  auto r = WriteFileAtomic(dir + "/missing/config", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("open " + dir + "/missing/config: ", 0), 0u) << r.error().Text();
  EXPECT_EQ(r.error().Text().find(".tmp"), std::string::npos) << r.error().Text();
  std::filesystem::remove_all(dir);
}

// Writes go where writing the path in place would: through links, relative
// or absolute, chained, and to a link's target that does not exist yet.
TEST(Files, AtomicWriteGoesThroughSymbolicLinks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> target, relative to dir
    bool target_exists;
  };
  const Case cases[] = {
      {"absolute link", {{"link", "@/real/file"}}, true},
      {"relative link", {{"link", "real/file"}}, true},
      {"chain of links", {{"link", "hop"}, {"hop", "real/file"}}, true},
      {"dangling link", {{"link", "real/file"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = TempDir();
    std::filesystem::create_directory(dir + "/real");
    if (c.target_exists) {
      ASSERT_TRUE(WriteFileAtomic(dir + "/real/file", "old", {.mode = 0640}));
    }
    for (const auto& [link, target] : c.links) {
      std::string to = target[0] == '@' ? dir + target.substr(1) : target;
      ASSERT_EQ(::symlink(to.c_str(), (dir + "/" + link).c_str()), 0);
    }
    ASSERT_TRUE(WriteFileAtomic(dir + "/link", "new", {.mode = 0600, .keep_existing_mode = true}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link"));
    EXPECT_EQ(*ReadFile(dir + "/real/file"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/real/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.target_exists ? 0640u : 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/real"), {}), 1);
    std::filesystem::remove_all(dir);
  }
}

TEST(Files, LinkLoopIsAnErrorNamingThePath) {
  auto dir = TempDir();
  ASSERT_EQ(::symlink("b", (dir + "/a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir + "/b").c_str()), 0);
  auto r = WriteFileAtomic(dir + "/a", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("open " + dir + "/a: ", 0), 0u) << r.error().Text();
  std::filesystem::remove_all(dir);
}

// A file the process may not write (0444 for an unprivileged user) is
// refused, as an in-place write would be, and keeps its content. Root may
// write it, as it may write it in place.
TEST(Files, ReadOnlyFileIsRefusedForAnUnprivilegedWriter) {
  auto dir = TempDir();
  auto path = dir + "/config";
  ASSERT_TRUE(WriteFileAtomic(path, "kept", {.mode = 0444}));
  ::chmod(dir.c_str(), 0777);
  auto attempt = [&]() -> int {
    auto r = WriteFileAtomic(path, "lost", {.mode = 0600, .keep_existing_mode = true});
    if (r) return 0;
    return r.error().Text() == "open " + path + ": Permission denied" ? 1 : 2;
  };
  EXPECT_EQ(vx::testing::RunUnprivileged(attempt), 1);
  EXPECT_EQ(*ReadFile(path), "kept");
  if (::geteuid() == 0) {
    // Root writes it in place, keeping the mode.
    ASSERT_TRUE(WriteFileAtomic(path, "root", {.mode = 0600, .keep_existing_mode = true}));
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
  }
  std::filesystem::remove_all(dir);
}

TEST(Files, MissingFileIsNotFound) {
  auto r = ReadFile("/nonexistent/vx/file");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrFileNotFound));
}

TEST(Files, ExpandHome) {
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(ExpandHome("~/x"), "/home/someone/x");
  EXPECT_EQ(ExpandHome("~"), "/home/someone");
  EXPECT_EQ(ExpandHome("/abs/~"), "/abs/~");
}

}  // namespace
}  // namespace vx
