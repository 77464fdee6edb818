#include "lib/keyring/keyring.h"

#include <gtest/gtest.h>
#include <keyutils.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "lib/base/files.h"
#include "lib/keyring/backends.h"
#include "lib/keyring/jwe.h"

namespace vx::keyring {
namespace {

namespace fs = std::filesystem;

mode_t Mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class FileBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vxkrXXXXXX";
    root_ = ::mkdtemp(tmpl);
    cfg_.service_name = "test-service";
    cfg_.allowed_backends = {"file"};
    cfg_.file_dir = root_ + "/store";
    cfg_.file_pbes2_count = 1000;
    cfg_.file_password = [this]() -> Result<std::string> {
      ++asked_;
      return passphrase_;
    };
  }
  void TearDown() override { fs::remove_all(root_); }
  std::unique_ptr<Keyring> OpenStore() {
    auto kr = Open(cfg_);
    EXPECT_TRUE(kr) << kr.error().Text();
    EXPECT_EQ((*kr)->Backend(), "file");
    return std::move(*kr);
  }

  std::string root_;
  Config cfg_;
  std::string passphrase_ = "correct horse";
  int asked_ = 0;
};

TEST_F(FileBackend, StoresReadsAndRemoves) {
  auto kr = OpenStore();
  Item item{.key = "authtoken", .data = "{\"access_token\":\"a\"}"};
  ASSERT_TRUE(kr->Set(item));
  EXPECT_EQ(Mode(cfg_.file_dir), 0700u);
  EXPECT_EQ(Mode(cfg_.file_dir + "/authtoken"), 0600u);
  EXPECT_EQ(*kr->Get("authtoken"), item);
  EXPECT_EQ(asked_, 1);

  // A second store asks again and reads what the first wrote.
  auto again = OpenStore();
  EXPECT_EQ(*again->Get("authtoken"), item);
  EXPECT_EQ(asked_, 2);

  ASSERT_TRUE(again->Remove("authtoken"));
  EXPECT_FALSE(fs::exists(cfg_.file_dir + "/authtoken"));
  auto missing = again->Get("authtoken");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrKeyNotFound));
  auto gone = again->Remove("authtoken");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "The specified item could not be found in the keyring");
}

TEST_F(FileBackend, MissingItemsNeedNoPassphrase) {
  auto kr = OpenStore();
  EXPECT_TRUE(kr->Get("authtoken").error().Is(ErrKeyNotFound));
  EXPECT_TRUE(kr->Remove("authtoken").error().Is(ErrKeyNotFound));
  EXPECT_EQ(asked_, 0);
}

TEST_F(FileBackend, FileIsTheWholeItemAsStandardJWE) {
  auto kr = OpenStore();
  ASSERT_TRUE(kr->Set({.key = "k", .data = "v", .label = "l", .description = "d"}));
  auto text = *ReadFile(cfg_.file_dir + "/k");
  auto c = jwe::Parse(text);
  ASSERT_TRUE(c) << c.error().Text();
  auto plain = jwe::DecryptWithPassphrase(*c, passphrase_);
  ASSERT_TRUE(plain);
  auto j = nlohmann::json::parse(*plain);
  EXPECT_EQ(j["Key"], "k");
  EXPECT_EQ(*jwe::FromBase64URL(j["Data"].get<std::string>()), "v");
  EXPECT_EQ(j["Label"], "l");
  EXPECT_EQ(j["Description"], "d");
}

TEST_F(FileBackend, WrongPassphraseIsAnUnlockFailure) {
  ASSERT_TRUE(OpenStore()->Set({.key = "authtoken", .data = "x"}));
  // Another file in the directory that is no item (a configuration file).
  ASSERT_TRUE(WriteFileAtomic(cfg_.file_dir + "/config", "current_context = \"\"\n", LinkMode::kFollow));
  passphrase_ = "wrong";
  for (int op = 0; op < 3; ++op) {
    auto kr = OpenStore();
    Error e;
    if (op == 0) e = kr->Get("authtoken").error();
    if (op == 1) e = kr->Set({.key = "other", .data = "y"}).error();
    if (op == 2) e = kr->Unlock().error();
    EXPECT_TRUE(e.Is(ErrWrongPassphrase)) << op << ": " << e.Text();
    EXPECT_TRUE(IsUnlockFailure(e)) << op;
  }
  EXPECT_FALSE(fs::exists(cfg_.file_dir + "/other"));
  // Removing needs no passphrase.
  EXPECT_TRUE(OpenStore()->Remove("authtoken"));
  EXPECT_EQ(asked_, 4);
}

TEST_F(FileBackend, PassphrasePromptFailureIsAnUnlockFailure) {
  ASSERT_TRUE(OpenStore()->Set({.key = "authtoken", .data = "x"}));
  cfg_.file_password = []() -> Result<std::string> { return Fail("interrupt"); };
  auto e = OpenStore()->Get("authtoken").error();
  EXPECT_EQ(e.Text(), "interrupt");
  EXPECT_TRUE(IsUnlockFailure(e));
}

TEST_F(FileBackend, CorruptItemFails) {
  auto kr = OpenStore();
  ASSERT_TRUE(kr->Set({.key = "authtoken", .data = "x"}));
  auto path = cfg_.file_dir + "/authtoken";
  ASSERT_TRUE(WriteFileAtomic(path, "garbage", LinkMode::kFollow));
  auto e = OpenStore()->Get("authtoken");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "reading " + path + ": not a JWE compact token (expected five parts)");
  EXPECT_FALSE(IsUnlockFailure(e.error()));
}

TEST_F(FileBackend, KeysCannotLeaveTheDirectory) {
  auto kr = OpenStore();
  ASSERT_TRUE(kr->Set({.key = "../escape", .data = "x"}));
  ASSERT_TRUE(kr->Set({.key = "a/b", .data = "y"}));
  EXPECT_FALSE(fs::exists(root_ + "/escape"));
  EXPECT_TRUE(fs::exists(cfg_.file_dir + "/%2E.%2Fescape"));
  EXPECT_EQ(kr->Get("../escape")->data, "x");
  EXPECT_EQ(kr->Get("a/b")->data, "y");
}

TEST(EscapeName, Table) {
  for (auto [in, out] : {std::pair{"authtoken", "authtoken"},
                         {"authtoken_default", "authtoken_default"},
                         {"a.b-c", "a.b-c"},
                         {".hidden", "%2Ehidden"},
                         {"-rf", "%2Drf"},
                         {"..", "%2E."},
                         {"a/b", "a%2Fb"},
                         {"", ""},
                         {"sp ace%", "sp%20ace%25"}})
    EXPECT_EQ(internal::EscapeName(in), out);
}

TEST(Open, ForeignAndUnknownBackendsNeverOpen) {
  Config cfg{.service_name = "s", .allowed_backends = {"wincred"}};
  auto kr = Open(cfg);
  ASSERT_FALSE(kr);
  EXPECT_EQ(kr.error().Text(), "no keyring backend could be opened (wincred: not available on this platform)");
  cfg.allowed_backends = {"keychain", "bogus"};
  EXPECT_EQ(Open(cfg).error().Text(),
            "no keyring backend could be opened (keychain: not available on this platform; bogus: unknown keyring "
            "backend)");
}

TEST(Open, HeadlessFallsThroughTheDBusBackendsAtOnce) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  std::vector<std::string> lines;
  Config cfg{.service_name = "s",
             .allowed_backends = {"secret-service", "kwallet", "wincred", "file"},
             .file_dir = "/tmp/unused"};
  cfg.debug = true;
  cfg.debug_sink = [&](const std::string& l) { lines.push_back(l); };
  auto kr = Open(cfg);
  ASSERT_TRUE(kr) << kr.error().Text();
  EXPECT_EQ((*kr)->Backend(), "file");
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[keyring] Considering backends: [secret-service kwallet wincred file]",
                "[keyring] Failed backend secret-service: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)",
                "[keyring] Failed backend kwallet: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)",
                "[keyring] Failed backend wincred: not available on this platform",
                "[keyring] Opened backend file",
            }));
  auto avail = AvailableBackends(cfg);
  EXPECT_EQ(avail.back(), "file");
  EXPECT_EQ(std::count(avail.begin(), avail.end(), "secret-service"), 0);
  EXPECT_EQ(std::count(avail.begin(), avail.end(), "kwallet"), 0);
  if (!saved.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

TEST(KeyCtl, StoresReadsAndRemovesInTheUserKeyring) {
  if (!internal::KeyCtlAvailable()) GTEST_SKIP() << "the kernel key ring is not usable here (keyctl blocked)";
  std::string service = "vx-test-" + std::to_string(std::random_device{}());
  Config cfg{.service_name = service, .allowed_backends = {"keyctl"}};
  auto kr = Open(cfg);
  ASSERT_TRUE(kr) << kr.error().Text();
  EXPECT_EQ((*kr)->Backend(), "keyctl");
  EXPECT_TRUE((*kr)->Get("authtoken").error().Is(ErrKeyNotFound));
  ASSERT_TRUE((*kr)->Set({.key = "authtoken", .data = "first"}));
  ASSERT_TRUE((*kr)->Set({.key = "authtoken", .data = "second"}));
  EXPECT_EQ((*kr)->Get("authtoken")->data, "second");

  long id = keyctl_search(KEY_SPEC_USER_KEYRING, "user", (service + ":authtoken").c_str(), 0);
  ASSERT_GE(id, 0);
  char* desc = nullptr;
  ASSERT_GE(keyctl_describe_alloc(static_cast<key_serial_t>(id), &desc), 0);
  // "user;uid;gid;perm;description": only the possessor and the owner.
  std::string d = desc;
  ::free(desc);
  EXPECT_NE(d.find(";3f3f0000;"), std::string::npos) << d;

  // A fresh store (another process would do the same) finds it.
  auto other = Open(cfg);
  EXPECT_EQ((*other)->Get("authtoken")->data, "second");
  ASSERT_TRUE((*other)->Remove("authtoken"));
  EXPECT_TRUE((*kr)->Get("authtoken").error().Is(ErrKeyNotFound));
  EXPECT_EQ((*kr)->Remove("authtoken").error().Text(), "The specified item could not be found in the keyring");
}

TEST(Pass, UnavailableWithoutAnInitialisedStore) {
  Config cfg{.service_name = "s", .allowed_backends = {"pass"}, .pass_dir = "/nonexistent/store"};
  auto kr = Open(cfg);
  ASSERT_FALSE(kr);
  EXPECT_FALSE(internal::PassAvailable(cfg));
  cfg.pass_cmd = "/nonexistent/pass";
  EXPECT_EQ(Open(cfg).error().Text(),
            "no keyring backend could be opened (pass: the /nonexistent/pass program is not installed)");
}

}  // namespace
}  // namespace vx::keyring
