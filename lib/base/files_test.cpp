#include "lib/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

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
  struct stat st{};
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
