#include "pkg/tokenstore/tokenstore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <random>

#include "lib/base/files.h"
#include "pesk/pesklog/log.h"
#include "pkg/tokenstore/memory_keyring_test.h"

namespace vx::tokenstore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using testing::MemoryKeyring;

struct Capture : pesk::Logger {
  std::vector<pesk::Entry> entries;
  void Write(const pesk::Entry& e) override { entries.push_back(e); }
};

// Captures log entries at debug level for the scope.
class Logs {
 public:
  Logs() : cap_(std::make_shared<Capture>()), restore_(pesk::ReplaceGlobals(cap_)), level_(pesk::GetLevel()) {
    pesk::SetLevel(pesk::Level::Debug);
  }
  ~Logs() {
    pesk::SetLevel(level_);
    restore_();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& e : cap_->entries) {
      std::string l = e.message;
      for (const auto& f : e.fields) l += " " + f.key + "=" + pesk::FormatValue(f.value);
      out.push_back(l);
    }
    return out;
  }

 private:
  std::shared_ptr<Capture> cap_;
  std::function<void()> restore_;
  pesk::Level level_;
};

// Sets environment variables for the scope.
class Env {
 public:
  Env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [k, v] : vars) {
      const char* old = std::getenv(k);
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      if (v) ::setenv(k, v, 1);
      else ::unsetenv(k);
    }
  }
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

oauth2::Token Sample() {
  return {.access_token = "at-123",
          .token_type = "Bearer",
          .refresh_token = "rt-456",
          .expiry = oauth2::Time{} + seconds{1735787045}};
}

TEST(ParseBackends, RemovesBlanksAndEmptyNames) {
  EXPECT_EQ(ParseBackends(" wincred , , file "), (std::vector<std::string>{"wincred", "file"}));
  EXPECT_EQ(ParseBackends("file, pass"), (std::vector<std::string>{"file", "pass"}));
  EXPECT_EQ(ParseBackends("se cret-service\t,keyctl,"), (std::vector<std::string>{"secret-service", "keyctl"}));
  EXPECT_TRUE(ParseBackends("").empty());
}

TEST(KeyringConfig, FromTheEnvironment) {
  Env env{{"HOME", "/home/u"},
          {"VELMORA_CLOUD_KEYRING_NAME", "custom"},
          {"VELMORA_CLOUD_KEYRING_FILE_DIR", "~/secrets"},
          {"VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS", "file, pass"},
          {"VELMORA_CLOUD_KEYRING_DEBUG", "TrUe"},
          {"VELMORA_CLOUD_KEYRING_MACOS_KEYCHAIN_NAME", nullptr}};
  Logs logs;
  auto cfg = KeyringConfig(CloudSettings());
  EXPECT_EQ(cfg.service_name, "custom");
  EXPECT_EQ(cfg.file_dir, "/home/u/secrets");
  EXPECT_EQ(cfg.allowed_backends, (std::vector<std::string>{"file", "pass"}));
  EXPECT_TRUE(cfg.debug);
  EXPECT_EQ(cfg.keychain_name, "login");
  EXPECT_TRUE(cfg.keychain_trust_application);
  for (auto* v : {&cfg.kwallet_app_id, &cfg.kwallet_folder, &cfg.libsecret_collection_name, &cfg.pass_prefix,
                  &cfg.wincred_prefix})
    EXPECT_EQ(*v, "custom");
  EXPECT_EQ(logs.Lines(), (std::vector<std::string>{"setting allowed keyring backends backends=[file pass]"}));
}

TEST(KeyringConfig, Defaults) {
  Env env{{"HOME", "/home/u"},
          {"VELMORA_CLOUD_KEYRING_NAME", nullptr},
          {"VELMORA_CLOUD_KEYRING_FILE_DIR", nullptr},
          {"VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS", nullptr},
          {"VELMORA_CLOUD_KEYRING_DEBUG", "yes"},
          {"VELMORA_KEYRING_NAME", nullptr},
          {"VELMORA_KEYRING_FILE_DIR", nullptr},
          {"VELMORA_KEYRING_ALLOWED_BACKENDS", nullptr}};
  Logs logs;
  EXPECT_EQ(CloudSettings().default_file_dir, "~/.velmora-cloud");
  auto cfg = KeyringConfig(CloudSettings());
  EXPECT_EQ(cfg.service_name, "velmora-cloud");
  EXPECT_EQ(cfg.file_dir, "/home/u/.velmora-cloud");
  EXPECT_FALSE(cfg.debug);
  EXPECT_EQ(cfg.allowed_backends, keyring::AvailableBackends(cfg));
  EXPECT_EQ(cfg.allowed_backends.back(), "file");
  ASSERT_EQ(logs.Lines().size(), 1u);
  EXPECT_EQ(logs.Lines()[0].rfind("setting default keyring backends backends=[", 0), 0u) << logs.Lines()[0];

  auto dep = KeyringConfig(DeploymentSettings());
  EXPECT_EQ(dep.service_name, "velmora");
  EXPECT_EQ(dep.file_dir, "/home/u/.velmora");
}

TEST(Storage, OverAnOpenStore) {
  auto mem = std::make_shared<MemoryKeyring>();
  Storage s(Opts{.Keyring = mem});
  Logs logs;
  auto none = s.Token();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNotFound));
  EXPECT_EQ(none.error().Text(), "auth token not found");

  ASSERT_TRUE(s.Save(Sample()));
  const auto& item = mem->items.at("authtoken");
  EXPECT_EQ(item.key, "authtoken");
  EXPECT_EQ(
      item.data,
      R"({"access_token":"at-123","token_type":"Bearer","refresh_token":"rt-456","expiry":"2025-01-02T03:04:05Z"})");
  EXPECT_EQ(item.label, "");
  EXPECT_EQ(item.description, "");
  EXPECT_EQ(*s.Token(), Sample());

  mem->items["authtoken"].data = "{not json";
  EXPECT_EQ(s.Token().error().Text(), "keyring error: token data is not valid JSON (error at byte 3)");

  ASSERT_TRUE(s.Clear());
  EXPECT_EQ(s.Token().error().Text(), "auth token not found");
  EXPECT_EQ(s.Clear().error().Text(), "The specified item could not be found in the keyring");
  for (const auto& l : logs.Lines()) EXPECT_EQ(l, "existing keyring has been set: returning");
  EXPECT_EQ(logs.Lines().size(), 7u);
}

TEST(Storage, StoreThatCannotOpen) {
  Env env{{"VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS", " wincred , , "}};
  Storage s;
  EXPECT_EQ(
      s.Token().error().Text(),
      "keyring error: opening keyring: no keyring backend could be opened (wincred: not available on this platform)");
  EXPECT_EQ(s.Save(Sample()).error().Text(),
            "opening keyring: no keyring backend could be opened (wincred: not available on this platform)");
  EXPECT_EQ(s.Clear().error().Text(),
            "opening keyring: no keyring backend could be opened (wincred: not available on this platform)");
}

TEST(Storage, FileStoreThatCannotAskThePassphrase) {
  char tmpl[] = "/tmp/vxtsXXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  // An item written with some passphrase; here the prompt has no terminal.
  keyring::Config kc{.service_name = "velmora-cloud", .allowed_backends = {"file"}, .file_dir = dir};
  kc.file_pbes2_count = 1000;
  kc.file_password = []() -> Result<std::string> { return std::string("pw"); };
  ASSERT_TRUE((*keyring::Open(kc))->Set({.key = "authtoken", .data = oauth2::ToJSON(Sample())}));
  Env env{{"VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS", "file"}, {"VELMORA_CLOUD_KEYRING_FILE_DIR", dir.c_str()}};
  Storage s;
  auto t = s.Token();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text().rfind("keyring error: opening keyring: ", 0), 0u) << t.error().Text();
  // Removing needs no passphrase; afterwards nothing needs one.
  ASSERT_TRUE(s.Clear());
  EXPECT_EQ(s.Token().error().Text(), "auth token not found");
  fs::remove_all(dir);
}

TEST(Storage, KernelKeyRingThroughTheEnvironment) {
  std::string name = "vx-test-" + std::to_string(std::random_device{}());
  for (auto [settings, prefix, key] : {std::tuple{CloudSettings(), "VELMORA_CLOUD_KEYRING_", "authtoken"},
                                       std::tuple{DeploymentSettings(), "VELMORA_KEYRING_", "authtoken_default"}}) {
    Env env{{(std::string(prefix) + "ALLOWED_BACKENDS").c_str(), "keyctl"},
            {(std::string(prefix) + "NAME").c_str(), name.c_str()}};
    auto probe = keyring::Open(KeyringConfig(settings));
    if (!probe) GTEST_SKIP() << "the kernel key ring is not usable here: " << probe.error().Text();
    Storage s({}, settings, key);
    ASSERT_TRUE(s.Save(Sample()));
    EXPECT_EQ(*s.Token(), Sample());
    auto item = (*probe)->Get(key);
    ASSERT_TRUE(item) << key;
    EXPECT_EQ(item->data, oauth2::ToJSON(Sample()));
    ASSERT_TRUE(s.Clear());
    EXPECT_TRUE(s.Token().error().Is(ErrNotFound));
    EXPECT_TRUE(s.Clear().error().Is(keyring::ErrKeyNotFound));
  }
}

// A source that counts its calls.
class Source : public oauth2::TokenSource {
 public:
  Result<oauth2::Token> next = oauth2::Token{.access_token = "new"};
  int calls = 0;
  Result<oauth2::Token> Token() override {
    ++calls;
    return next;
  }
};

TEST(NotifyRefreshTokenSource, CachedWhileExpiredRenewedWhileValid) {
  FakeClock clock(oauth2::Time{} + seconds{1000000});
  auto src = std::make_shared<Source>();
  std::vector<oauth2::Token> saved;
  auto save = [&](const oauth2::Token& t) -> Status {
    saved.push_back(t);
    return Ok();
  };
  Logs logs;
  for (auto expiry : {std::optional<oauth2::Time>{}, std::optional<oauth2::Time>{clock.Now() - seconds{1}}}) {
    oauth2::Token held{.access_token = "held", .expiry = expiry};
    NotifyRefreshTokenSource n(src, held, save, clock);
    EXPECT_EQ(*n.Token(), held);
  }
  EXPECT_EQ(src->calls, 0);
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(logs.Lines(),
            (std::vector<std::string>{"returning cached in-memory token", "returning cached in-memory token"}));

  oauth2::Token ahead{.access_token = "held", .expiry = clock.Now() + seconds{60}};
  src->next = oauth2::Token{.access_token = "fresh", .expiry = clock.Now() + hours{1}};
  NotifyRefreshTokenSource n(src, ahead, save, clock);
  EXPECT_EQ(n.Token()->access_token, "fresh");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].access_token, "fresh");
  // The fresh token is held now; its expiry is still ahead, so it goes through New again.
  EXPECT_EQ(n.Token()->access_token, "fresh");
  EXPECT_EQ(src->calls, 2);
}

TEST(NotifyRefreshTokenSource, Errors) {
  FakeClock clock(oauth2::Time{} + seconds{1000000});
  oauth2::Token ahead{.access_token = "held", .expiry = clock.Now() + seconds{60}};
  auto src = std::make_shared<Source>();
  src->next = Fail("oauth2: refresh failed");
  int saves = 0;
  NotifyRefreshTokenSource failing(
      src, ahead,
      [&](const oauth2::Token&) -> Status {
        ++saves;
        return Ok();
      },
      clock);
  EXPECT_EQ(failing.Token().error().Text(), "oauth2: refresh failed");
  EXPECT_EQ(saves, 0);

  src->next = oauth2::Token{.access_token = "fresh", .expiry = clock.Now() + hours{1}};
  NotifyRefreshTokenSource unsaved(
      src, ahead, [](const oauth2::Token&) -> Status { return Fail("keyring full"); }, clock);
  EXPECT_EQ(unsaved.Token().error().Text(), "keyring full");
}

}  // namespace
}  // namespace vx::tokenstore
