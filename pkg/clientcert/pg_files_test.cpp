#include "pkg/clientcert/pg_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lib/base/files.h"

namespace vx::clientcert {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& p) {
  struct stat st {};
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

// Files the user replaced by links (say, into a secrets directory) stay
// links; the credentials land in the files they name, existing or not.
TEST(StorePostgresCredentials, WritesThroughSymbolicLinks) {
  std::string tmpl = (fs::temp_directory_path() / "pgfiles-XXXXXX").string();
  const std::string root = ::mkdtemp(tmpl.data());
  const std::string dir = root + "/pg";
  fs::create_directories(dir);
  fs::create_directories(root + "/secrets");
  ASSERT_TRUE(WriteFileAtomic(root + "/secrets/cert.pem", "OLD", LinkMode::kFollow));
  fs::create_symlink(root + "/secrets/cert.pem", dir + "/cert.pem");
  fs::create_symlink("../secrets/key.pem", dir + "/key.pem");  // dangling, relative
  auto paths = StorePostgresCredentials(dir, "CERT", "KEY", "CA");
  ASSERT_TRUE(paths) << paths.error().Text();
  EXPECT_TRUE(fs::is_symlink(paths->cert));
  EXPECT_TRUE(fs::is_symlink(paths->key));
  EXPECT_EQ(*ReadFile(root + "/secrets/cert.pem"), "CERT");
  EXPECT_EQ(*ReadFile(root + "/secrets/key.pem"), "KEY");
  EXPECT_EQ(ModeOf(root + "/secrets/key.pem"), 0600u);
  fs::remove_all(root);
}

TEST(StorePostgresCredentials, FailureNamesTheFileNotATemporaryOne) {
  std::string tmpl = (fs::temp_directory_path() / "pgfiles-XXXXXX").string();
  const std::string root = ::mkdtemp(tmpl.data());
  fs::create_directories(root + "/pg/ca.pem");  // a directory where the CA file goes
  auto r = StorePostgresCredentials(root + "/pg", "CERT", "KEY", "CA");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("rename " + root + "/pg/ca.pem: ", 0), 0u) << r.error().Text();
  EXPECT_EQ(*ReadFile(root + "/pg/key.pem"), "KEY");  // written before it stays
  fs::remove_all(root);
}

TEST(StorePostgresCredentials, UnwritableDirectoryFails) {
  auto r = StorePostgresCredentials("/proc/no-such-dir/pg", "C", "K", "A");
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace vx::clientcert
