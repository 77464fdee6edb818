#include "pkg/clientcert/pg_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lib/base/files.h"

namespace vx::clientcert {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(StorePostgresCredentials, CreatesDirectoryAndThreeOwnerOnlyFiles) {
  std::string tmpl = (fs::temp_directory_path() / "pgfiles-XXXXXX").string();
  const std::string root = ::mkdtemp(tmpl.data());
  const std::string dir = root + "/.velmora-cloud/pg";
  auto paths = StorePostgresCredentials(dir, "CERT", "KEY", "CA");
  ASSERT_TRUE(paths) << paths.error().Text();
  EXPECT_EQ(paths->cert, dir + "/cert.pem");
  EXPECT_EQ(paths->key, dir + "/key.pem");
  EXPECT_EQ(paths->ca, dir + "/ca.pem");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 3);
  for (const auto& [p, content] : {std::pair{paths->cert, "CERT"}, {paths->key, "KEY"}, {paths->ca, "CA"}}) {
    EXPECT_EQ(*ReadFile(p), content);
    EXPECT_EQ(ModeOf(p), 0600u) << p;
  }
  // A second run replaces the set, and narrows a widened key file again.
  ::chmod(paths->key.c_str(), 0644);
  ASSERT_TRUE(StorePostgresCredentials(dir, "CERT2", "KEY2", "CA2"));
  EXPECT_EQ(*ReadFile(paths->key), "KEY2");
  EXPECT_EQ(ModeOf(paths->key), 0600u);
  fs::remove_all(root);
}

TEST(StorePostgresCredentials, UnwritableDirectoryFails) {
  auto r = StorePostgresCredentials("/proc/no-such-dir/pg", "C", "K", "A");
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace vx::clientcert
