#include "lib/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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
  ASSERT_TRUE(WriteFileAtomic(path, "one", LinkMode::kFollow));
  ASSERT_TRUE(WriteFileAtomic(path, "two", LinkMode::kFollow, {.mode = 0640}));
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
  auto r = WriteFileAtomic(dir + "/missing/config", "x", LinkMode::kFollow);
  EXPECT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
  std::filesystem::remove_all(dir);
}

TEST(Files, ErrorsNameTheCallersPathNotTheTemporaryFile) {
  auto dir = TempDir();
  auto r = WriteFileAtomic(dir + "/missing/config", "x", LinkMode::kFollow);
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
      ASSERT_TRUE(WriteFileAtomic(dir + "/real/file", "old", LinkMode::kFollow, {.mode = 0640}));
    }
    for (const auto& [link, target] : c.links) {
      std::string to = target[0] == '@' ? dir + target.substr(1) : target;
      ASSERT_EQ(::symlink(to.c_str(), (dir + "/" + link).c_str()), 0);
    }
    ASSERT_TRUE(WriteFileAtomic(dir + "/link", "new", LinkMode::kFollow, {.mode = 0600, .keep_existing_mode = true}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link"));
    EXPECT_EQ(*ReadFile(dir + "/real/file"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/real/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.target_exists ? 0640u : 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/real"), {}), 1);
    std::filesystem::remove_all(dir);
  }
}

// Files the program alone owns: a link at the path is replaced by the file,
// and whatever it named (a file, a device, nothing, a loop) is left alone.
TEST(Files, ReplaceModeReplacesALinkInsteadOfWritingThroughIt) {
  struct Case {
    const char* name;
    std::string target;  // what the link names, inside the test directory
    bool target_is_file;
    bool target_is_device;
  };
  const Case cases[] = {
      {"link to a file", "victim", true, false},
      {"link to a device", "null", false, true},
      {"dangling link", "nowhere/file", false, false},
      {"link to itself", "cache.json", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = TempDir();
    std::string target = dir + "/" + c.target;
    // A null device of our own (a FIFO without the privilege to make one),
    // never a system one: the fault replaced the device.
    if (c.target_is_device && ::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
    }
    if (c.target_is_file) {
      ASSERT_TRUE(WriteFileAtomic(target, "victim", LinkMode::kFollow, {.mode = 0644}));
    }
    const std::string path = dir + "/cache.json";
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_TRUE(WriteFileAtomic(path, "secret", LinkMode::kReplace));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(*ReadFile(path), "secret");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (c.target_is_file) {
      EXPECT_EQ(*ReadFile(target), "victim");
    }
    if (c.target_is_device) {
      struct stat dev {};
      ASSERT_EQ(::lstat(target.c_str(), &dev), 0);
      EXPECT_TRUE(S_ISCHR(dev.st_mode) || S_ISFIFO(dev.st_mode));
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/nowhere"));
    std::filesystem::remove_all(dir);
  }
  // A directory in its place is refused and kept.
  auto dir = TempDir();
  std::filesystem::create_directory(dir + "/cache.json");
  auto r = WriteFileAtomic(dir + "/cache.json", "x", LinkMode::kReplace);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + dir + "/cache.json: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/cache.json"));
  std::filesystem::remove_all(dir);
}

// A private directory that others may write or enter is tightened, as a
// new one is created, owner-only; a file in its place is refused.
TEST(Files, PrivateDirIsOwnerOnly) {
  struct Case {
    const char* name;
    int existing_mode;  // -1: missing
  };
  const Case cases[] = {{"missing", -1}, {"world-writable", 0777}, {"group-readable", 0750}, {"private", 0700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = TempDir();
    const std::string path = dir + "/a/cache";
    if (c.existing_mode >= 0) {
      std::filesystem::create_directories(path);
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
    }
    ASSERT_TRUE(MakePrivateDir(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove_all(dir);
  }
  auto dir = TempDir();
  ASSERT_TRUE(WriteFileAtomic(dir + "/cache", "", LinkMode::kFollow));
  auto r = MakePrivateDir(dir + "/cache");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "refusing " + dir + "/cache: not a directory");
  std::filesystem::remove_all(dir);
}

TEST(Files, LinkLoopIsAnErrorNamingThePath) {
  auto dir = TempDir();
  ASSERT_EQ(::symlink("b", (dir + "/a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir + "/b").c_str()), 0);
  auto r = WriteFileAtomic(dir + "/a", "x", LinkMode::kFollow);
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
  ASSERT_TRUE(WriteFileAtomic(path, "kept", LinkMode::kFollow, {.mode = 0444}));
  ::chmod(dir.c_str(), 0777);
  auto attempt = [&]() -> int {
    auto r = WriteFileAtomic(path, "lost", LinkMode::kFollow, {.mode = 0600, .keep_existing_mode = true});
    if (r) return 0;
    return r.error().Text() == "open " + path + ": Permission denied" ? 1 : 2;
  };
  EXPECT_EQ(vx::testing::RunUnprivileged(attempt), 1);
  EXPECT_EQ(*ReadFile(path), "kept");
  if (::geteuid() == 0) {
    // Root writes it in place, keeping the mode.
    ASSERT_TRUE(WriteFileAtomic(path, "root", LinkMode::kFollow, {.mode = 0600, .keep_existing_mode = true}));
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
