#include "pkg/tokenstore/kube_credentials.h"

#include <gtest/gtest.h>

#include "pkg/tokenstore/memory_keyring_test.h"

namespace vx::tokenstore {
namespace {

using namespace std::chrono;

using testing::MemoryKeyring;

const system_clock::time_point kNow = system_clock::time_point(seconds(1'800'000'000));

KubeCredential Entry(system_clock::time_point not_after, std::string login = "L") {
  return KubeCredential{.cert_pem = "CERT", .key_pem = "KEY", .not_after = not_after, .login = std::move(login)};
}

TEST(KubeCredentials, WhenAnEntryIsHandedOutAgain) {
  const std::string key = KubeCredentialKey("org", "prod", "velmora-admin");
  struct Case {
    const char* name;
    KubeCredential entry;
    std::string key, login, caller;
    bool reused;
  };
  KubeCredential served = Entry(kNow + hours(1));
  NoteServed(served, "4242:777");
  const Case cases[] = {
      {"fresh, same login, new caller", Entry(kNow + hours(1)), key, "L", "1:1", true},
      {"a plain call (not kubectl)", Entry(kNow + hours(1)), key, "L", "", true},
      {"another cluster or role", Entry(kNow + hours(1)), KubeCredentialKey("org", "prod", "velmora-readonly"), "L",
       "1:1", false},
      {"another organization", Entry(kNow + hours(1)), KubeCredentialKey("other", "prod", "velmora-admin"), "L", "",
       false},
      {"another login", Entry(kNow + hours(1)), key, "M", "1:1", false},
      {"just over five minutes left", Entry(kNow + minutes(5) + seconds(1)), key, "L", "1:1", true},
      {"five minutes left", Entry(kNow + minutes(5)), key, "L", "1:1", false},
      {"expired", Entry(kNow - seconds(1)), key, "L", "1:1", false},
      {"the same kubectl asks again (after a 401)", served, key, "L", "4242:777", false},
      {"another kubectl", served, key, "L", "4243:777", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KubeCredentials all{{key, c.entry}};
    const KubeCredential* got = ReusableKubeCredential(all, c.key, c.login, c.caller, kNow);
    EXPECT_EQ(got != nullptr, c.reused);
  }
}

TEST(KubeCredentials, RemembersTheLastCallersOnly) {
  KubeCredential e = Entry(kNow + hours(1));
  for (int i = 0; i < 20; ++i) NoteServed(e, std::to_string(i) + ":1");
  NoteServed(e, "");
  ASSERT_EQ(e.served_to.size(), kKubeCredentialCallers);
  EXPECT_EQ(e.served_to.back(), "19:1");
  EXPECT_EQ(e.served_to.front(), "12:1");
}

TEST(KubeCredentials, EncodesDecodesAndReadsGarbageAsNothing) {
  KubeCredentials all{{"o/c/r", Entry(kNow + hours(1))}, {"o/d/r", Entry(kNow + hours(2), "M")}};
  NoteServed(all["o/c/r"], "1:2");
  EXPECT_EQ(DecodeKubeCredentials(EncodeKubeCredentials(all)), all);
  for (const char* bad : {"", "null", "[]", "{\"entries\":[]}", "{\"entries\":{\"k\":{\"cert\":\"C\"}}}", "{"}) {
    EXPECT_TRUE(DecodeKubeCredentials(bad).empty()) << bad;
  }
}

// The stored bytes are what earlier runs wrote and later ones read.
TEST(KubeCredentials, StoredFormAndWhatALenientReadKeeps) {
  KubeCredentials all{{"o/d/r", Entry(kNow + hours(2), "M")}, {"o/c/r", Entry(kNow + hours(1))}};
  NoteServed(all["o/c/r"], "1:2");
  const std::string stored =
      R"({"entries":{"o/c/r":{"cert":"CERT","key":"KEY","login":"L","notAfter":1800003600,"servedTo":["1:2"]},)"
      R"("o/d/r":{"cert":"CERT","key":"KEY","login":"M","notAfter":1800007200,"servedTo":[]}}})";
  EXPECT_EQ(EncodeKubeCredentials(all), stored);
  auto odd = DecodeKubeCredentials(
      R"({"entries":{"a":{"cert":"C","key":"K","login":"L","notAfter":1800003600,"servedTo":["x",5,"y"],"more":1},)"
      R"("b":{"cert":"C","key":"K","login":"L","notAfter":"1800003600"},"c":7,)"
      R"("d":{"cert":5,"key":"K","login":"L","notAfter":1800003600}}})");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd["a"].served_to, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(odd["a"].not_after, kNow + hours(1));
}

TEST(KubeCredentials, PruneDropsWhatCannotBeHandedOut) {
  KubeCredentials all{{"a", Entry(kNow + hours(1))}, {"b", Entry(kNow + minutes(4))}, {"c", Entry(kNow - hours(1))}};
  PruneKubeCredentials(all, kNow);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all.contains("a"));
}

TEST(KubeCredentials, FingerprintTellsLoginsApart) {
  oauth2::Token a{.access_token = "one", .refresh_token = "r"};
  oauth2::Token b{.access_token = "two", .refresh_token = "r"};
  oauth2::Token c{.access_token = "one", .refresh_token = "s"};
  EXPECT_EQ(LoginFingerprint(a), LoginFingerprint(a));
  EXPECT_NE(LoginFingerprint(a), LoginFingerprint(b));
  EXPECT_NE(LoginFingerprint(a), LoginFingerprint(c));
  EXPECT_EQ(LoginFingerprint(a).size(), 16u);
  EXPECT_EQ(LoginFingerprint(a).find("one"), std::string::npos);
}

TEST(KubeCredentials, StoreSavesLoadsAndDrops) {
  auto mem = std::make_shared<MemoryKeyring>();
  KubeCredentialStore store(mem);
  EXPECT_TRUE(store.Load().empty());
  KubeCredentials all{{"o/c/r", Entry(kNow + hours(1))}};
  ASSERT_TRUE(store.Save(all));
  EXPECT_EQ(store.Load(), all);
  mem->items["authtoken"] = {.key = "authtoken", .data = "{}"};
  ASSERT_TRUE(DropKubeCredentials(Opts{.Keyring = mem}));
  EXPECT_TRUE(store.Load().empty());
  EXPECT_TRUE(mem->items.contains("authtoken"));  // the login stays
  // Nothing cached: still fine.
  EXPECT_TRUE(DropKubeCredentials(Opts{.Keyring = mem}));
  // Saving nothing removes the item.
  ASSERT_TRUE(store.Save(all));
  ASSERT_TRUE(store.Save({}));
  EXPECT_FALSE(mem->items.contains(std::string(kKubeCredentialsKey)));
}

}  // namespace
}  // namespace vx::tokenstore
