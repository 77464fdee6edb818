#include "lib/aws/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "lib/aws/credential_providers.h"
#include "lib/aws/fake_transport_test.h"
#include "lib/aws/sts.h"
#include "lib/aws/timeutil.h"
#include "lib/aws/uri.h"
#include "lib/base/files.h"
#include "lib/base/test_unprivileged.h"
#include "lib/prompt/prompt.h"

namespace vx::aws {
namespace {

using testing::Answer;
using testing::FakeTransport;

const char* kVars[] = {"AWS_ACCESS_KEY_ID",
                       "AWS_SECRET_ACCESS_KEY",
                       "AWS_SESSION_TOKEN",
                       "AWS_SECURITY_TOKEN",
                       "AWS_PROFILE",
                       "AWS_DEFAULT_PROFILE",
                       "AWS_REGION",
                       "AWS_DEFAULT_REGION",
                       "AWS_CONFIG_FILE",
                       "AWS_SHARED_CREDENTIALS_FILE",
                       "AWS_ENDPOINT_URL",
                       "AWS_ENDPOINT_URL_CLOUDFORMATION",
                       "AWS_ENDPOINT_URL_S3",
                       "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS",
                       "AWS_WEB_IDENTITY_TOKEN_FILE",
                       "AWS_ROLE_ARN",
                       "AWS_ROLE_SESSION_NAME",
                       "AWS_CONTAINER_CREDENTIALS_FULL_URI",
                       "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
                       "AWS_CONTAINER_AUTHORIZATION_TOKEN",
                       "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
                       "AWS_EC2_METADATA_DISABLED",
                       "AWS_EC2_METADATA_SERVICE_ENDPOINT",
                       "AWS_MAX_ATTEMPTS",
                       "HOME",
                       "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE",
                       "AWS_EC2_METADATA_V1_DISABLED",
                       "AWS_CREDENTIAL_EXPIRATION",
                       "AWS_RETRY_MODE",
                       "AWS_USE_FIPS_ENDPOINT",
                       "AWS_USE_DUALSTACK_ENDPOINT",
                       "AWS_STS_REGIONAL_ENDPOINTS",
                       "AWS_METADATA_SERVICE_TIMEOUT",
                       "AWS_METADATA_SERVICE_NUM_ATTEMPTS",
                       "AWS_CA_BUNDLE",
                       "AWS_ENDPOINT_URL_STS"};

const char* kAssumeAnswer = R"(<AssumeRoleResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <AssumeRoleResult><Credentials><AccessKeyId>ASIA%d</AccessKeyId><SecretAccessKey>s%d</SecretAccessKey>
  <SessionToken>t%d</SessionToken><Expiration>2099-01-01T00:00:00Z</Expiration></Credentials>
  <AssumedRoleUser><Arn>arn:aws:sts::1:assumed-role/r/s</Arn><AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser>
  </AssumeRoleResult></AssumeRoleResponse>)";

std::string Fill(const char* fmt, int n) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, fmt, n, n, n);
  return buf;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      if (const char* old = std::getenv(v)) saved_[v] = old;
      unsetenv(v);
    }
    dir_ = std::filesystem::temp_directory_path() / ("vx-aws-config-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / ".aws");
    setenv("HOME", dir_.c_str(), 1);
    // Never reach out to a real metadata service from a test.
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    for (auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((dir_ / rel).parent_path());
    ASSERT_TRUE(WriteFileAtomic((dir_ / rel).string(), text, LinkMode::kFollow));
  }
  Result<Config> Load(std::vector<LoadOption> opts = {}) {
    opts.push_back(WithHttpTransport(transport_));
    opts.push_back(WithClock(&clock_));
    return LoadDefaultConfig(Context::Background(), opts);
  }
  Result<Credentials> Creds(std::vector<LoadOption> opts = {}) {
    auto cfg = Load(std::move(opts));
    if (!cfg) return Fail(cfg.error());
    return cfg->RetrieveCredentials(Context::Background());
  }

  std::filesystem::path dir_;
  std::map<std::string, std::string> saved_;
  FakeClock clock_{*ParseIsoTime("2030-01-01T00:00:00Z")};
  FakeTransport::Handler handler_ = [](const http::Request&) -> Result<http::Response> { return Answer(500, ""); };
  std::shared_ptr<FakeTransport> transport_ =
      std::make_shared<FakeTransport>([this](const http::Request& r) { return handler_(r); });
};

TEST_F(ConfigTest, EnvironmentKeysComeFirst) {
  setenv("AWS_ACCESS_KEY_ID", "AKIDENV", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "secret", 1);
  setenv("AWS_SESSION_TOKEN", "tok", 1);
  Write(".aws/credentials", "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n");
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "AKIDENV");
  EXPECT_EQ(c->session_token, "tok");
  EXPECT_EQ(c->source, "environment");
  // An explicitly named profile sets the environment aside.
  auto p = Creds({WithProfile("default")});
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->access_key_id, "AKIDFILE");
}

// STS answers name the role that was assumed: AssumeRole of role "app"
// gives the key ASIA-app, AssumeRoleWithWebIdentity of "web" gives WEB-web.
Result<http::Response> StsByRole(const http::Request& r) {
  auto query = ParseQuery(r.body);
  std::string action, role;
  for (auto& [k, v] : query) {
    if (k == "Action") action = v;
    if (k == "RoleArn") role = v.substr(v.rfind('/') + 1);
  }
  std::string key = (action == "AssumeRole" ? "ASIA-" : "WEB-") + role;
  std::string tag = action + "Response", result = action + "Result";
  return Answer(200, "<" + tag + "><" + result + "><Credentials><AccessKeyId>" + key +
                         "</AccessKeyId><SecretAccessKey>s</SecretAccessKey><SessionToken>t-" + role +
                         "</SessionToken><Expiration>2099-01-01T00:00:00Z</Expiration></Credentials></" + result +
                         "></" + tag + ">");
}

// "AssumeRole app by AKIDMID": each STS call, with the key that signed it.
std::vector<std::string> StsCalls(const std::vector<http::Request>& reqs) {
  std::vector<std::string> out;
  for (const auto& r : reqs) {
    std::string action, role;
    for (auto& [k, v] : ParseQuery(r.body)) {
      if (k == "Action") action = v;
      if (k == "RoleArn") role = v.substr(v.rfind('/') + 1);
    }
    std::string auth = r.headers.Get("authorization"), by = "unsigned";
    if (auto p = auth.find("Credential="); p != std::string::npos) by = auth.substr(p + 11, auth.find('/', p) - p - 11);
    out.push_back(action + " " + role + " by " + by);
  }
  return out;
}

// How the chain resolves, case by case, as the AWS CLI resolves the same
// files and environment.
TEST_F(ConfigTest, ResolutionCases) {
  struct Case {
    const char* name;
    const char* config;
    const char* credentials;
    std::vector<std::pair<const char*, const char*>> env;
    const char* want_key;  // null: an error containing want_error
    const char* want_error;
    std::vector<std::string> calls;
    const char* want_token = nullptr;
  } cases[] = {
      {"a source profile with keys and its own role is a key provider",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = mid\n"
       "[profile mid]\nrole_arn = arn:aws:iam::1:role/mid\nsource_profile = base\n"
       "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = s\n",
       "[mid]\naws_access_key_id = AKIDMID\naws_secret_access_key = s\n",
       {{"AWS_PROFILE", "app"}},
       "ASIA-app",
       nullptr,
       {"AssumeRole app by AKIDMID"}},
      {"a source profile without keys assumes its role first",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = mid\n"
       "[profile mid]\nrole_arn = arn:aws:iam::1:role/mid\nsource_profile = base\n"
       "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = s\n",
       "",
       {{"AWS_PROFILE", "app"}},
       "ASIA-app",
       nullptr,
       {"AssumeRole mid by AKIDBASE", "AssumeRole app by ASIA-mid"}},
      {"a profile may be its own source with keys",
       "[profile self]\nrole_arn = arn:aws:iam::1:role/self\nsource_profile = self\n"
       "aws_access_key_id = AKIDSELF\naws_secret_access_key = s\n",
       "",
       {{"AWS_PROFILE", "self"}},
       "ASIA-self",
       nullptr,
       {"AssumeRole self by AKIDSELF"}},
      {"aws_security_token is the session token's older name",
       "",
       "[default]\naws_access_key_id = ASIAFILE\naws_secret_access_key = s\naws_security_token = legacy\n",
       {},
       "ASIAFILE",
       nullptr,
       {},
       "legacy"},
      {"aws_session_token wins over aws_security_token",
       "",
       "[default]\naws_access_key_id = ASIAFILE\naws_secret_access_key = s\naws_security_token = old\n"
       "aws_session_token = new\n",
       {},
       "ASIAFILE",
       nullptr,
       {},
       "new"},
      {"web identity from the environment before the credentials file",
       "",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "$HOME/token"}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"}},
       "WEB-web",
       nullptr,
       {"AssumeRoleWithWebIdentity web by unsigned"}},
      {"a role profile before web identity from the environment",
       "[default]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = base\n"
       "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = s\n",
       "",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "$HOME/token"}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"}},
       "ASIA-app",
       nullptr,
       {"AssumeRole app by AKIDBASE"}},
      {"environment keys before web identity",
       "",
       "",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "s"},
        {"AWS_WEB_IDENTITY_TOKEN_FILE", "$HOME/token"},
        {"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"}},
       "AKIDENV",
       nullptr,
       {}},
      {"role_arn with a web identity token file is web identity, whatever its source_profile",
       "[default]\nrole_arn = arn:aws:iam::1:role/web\nsource_profile = base\nweb_identity_token_file = ~/token\n"
       "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = s\n",
       "",
       {},
       "WEB-web",
       nullptr,
       {"AssumeRoleWithWebIdentity web by unsigned"}},
      {"source_profile and credential_source exclude each other",
       "[default]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = base\ncredential_source = Environment\n"
       "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = s\n",
       "",
       {},
       nullptr,
       "has both source_profile and credential_source",
       {}},
      {"a secret without a key id in the environment is ignored",
       "",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n",
       {{"AWS_SECRET_ACCESS_KEY", "x"}},
       "AKIDFILE",
       nullptr,
       {}},
      {"a key id without a secret in the environment is an error",
       "",
       "",
       {{"AWS_ACCESS_KEY_ID", "AKID"}},
       nullptr,
       "AWS_SECRET_ACCESS_KEY is missing",
       {}},
      {"credential_process with a lone key id in the config file",
       "[default]\naws_access_key_id = AKIDHALF\n"
       "credential_process = echo '{\"Version\":1,\"AccessKeyId\":\"AKIDPROC\",\"SecretAccessKey\":\"s\"}'\n",
       "",
       {},
       "AKIDPROC",
       nullptr,
       {}},
      {"a lone key id in the credentials file is an error before credential_process",
       "[default]\ncredential_process = echo '{\"Version\":1,\"AccessKeyId\":\"AKIDPROC\",\"SecretAccessKey\":\"s\"}'\n",
       "[default]\naws_access_key_id = AKIDHALF\n",
       {},
       nullptr,
       "aws_secret_access_key is missing",
       {}},
      {"credentials file keys before credential_process",
       "[default]\ncredential_process = echo '{\"Version\":1,\"AccessKeyId\":\"AKIDPROC\",\"SecretAccessKey\":\"s\"}'\n",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n",
       {},
       "AKIDFILE",
       nullptr,
       {}},
      {"AWS_DEFAULT_PROFILE before AWS_PROFILE",
       "[profile a]\naws_access_key_id = AKIDA\naws_secret_access_key = s\n"
       "[profile b]\naws_access_key_id = AKIDB\naws_secret_access_key = s\n",
       "",
       {{"AWS_DEFAULT_PROFILE", "a"}, {"AWS_PROFILE", "b"}},
       "AKIDA",
       nullptr,
       {}},
      {"an empty AWS_PROFILE is unset (kept more lenient than the CLI)",
       "[default]\naws_access_key_id = AKIDDEF\naws_secret_access_key = s\n",
       "",
       {{"AWS_PROFILE", ""}},
       "AKIDDEF",
       nullptr,
       {}},
      {"extra blanks in a profile header",
       "[profile  dev]\naws_access_key_id = AKIDDEV\naws_secret_access_key = s\n",
       "",
       {{"AWS_PROFILE", "dev"}},
       "AKIDDEV",
       nullptr,
       {}},
      {"a tab in a profile header",
       "[profile\tdev]\naws_access_key_id = AKIDDEV\naws_secret_access_key = s\n",
       "",
       {{"AWS_PROFILE", "dev"}},
       "AKIDDEV",
       nullptr,
       {}},
      {"a quoted profile name",
       "[profile \"dev\"]\naws_access_key_id = AKIDDEV\naws_secret_access_key = s\n",
       "",
       {{"AWS_PROFILE", "dev"}},
       "AKIDDEV",
       nullptr,
       {}},
      {"text after a header",
       "[default] junk\naws_access_key_id = AKIDDEF\naws_secret_access_key = s\n",
       "",
       {},
       "AKIDDEF",
       nullptr,
       {}},
      {"colon separators",
       "[default]\naws_access_key_id: AKIDCOLON\naws_secret_access_key: s\n",
       "",
       {},
       "AKIDCOLON",
       nullptr,
       {}},
      {"duplicate sections are merged (kept more lenient than the CLI)",
       "[profile dev]\naws_access_key_id = AKIDDEV\n[profile dev]\naws_secret_access_key = s\n",
       "",
       {{"AWS_PROFILE", "dev"}},
       "AKIDDEV",
       nullptr,
       {}},
      {"$HOME in AWS_CONFIG_FILE", "", "", {{"AWS_CONFIG_FILE", "$HOME/elsewhere/conf"}}, "AKIDELSE", nullptr, {}},
      {"${HOME} in AWS_SHARED_CREDENTIALS_FILE",
       "",
       "",
       {{"AWS_SHARED_CREDENTIALS_FILE", "${HOME}/elsewhere/creds"}},
       "AKIDCREDS",
       nullptr,
       {}},
      {"~ in AWS_CONFIG_FILE", "", "", {{"AWS_CONFIG_FILE", "~/elsewhere/conf"}}, "AKIDELSE", nullptr, {}},
      {"a secret without a key id in a file is ignored",
       "",
       "[default]\naws_secret_access_key = s\n",
       {},
       nullptr,
       "no AWS credentials found",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / ".aws");
    Write(".aws/config", c.config);
    Write(".aws/credentials", c.credentials);
    Write("token", "eyJ.token\n");
    Write("elsewhere/conf", "[default]\naws_access_key_id = AKIDELSE\naws_secret_access_key = s\n");
    Write("elsewhere/creds", "[default]\naws_access_key_id = AKIDCREDS\naws_secret_access_key = s\n");
    for (const char* v : kVars)
      if (std::string(v) != "HOME" && std::string(v) != "AWS_EC2_METADATA_DISABLED") unsetenv(v);
    for (auto [k, v] : c.env) setenv(k, v, 1);
    transport_ = std::make_shared<FakeTransport>(StsByRole);
    auto creds = Creds();
    if (c.want_key) {
      ASSERT_TRUE(creds) << creds.error().Text();
      EXPECT_EQ(creds->access_key_id, c.want_key);
      if (c.want_token) {
        EXPECT_EQ(creds->session_token, c.want_token);
      }
    } else {
      ASSERT_FALSE(creds) << creds->access_key_id;
      EXPECT_NE(creds.error().Text().find(c.want_error), std::string::npos) << creds.error().Text();
    }
    EXPECT_EQ(StsCalls(transport_->Requests()), c.calls);
  }
}

TEST_F(ConfigTest, EnvironmentCredentialExpiration) {
  setenv("AWS_ACCESS_KEY_ID", "ASIAENV", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "s", 1);
  setenv("AWS_SESSION_TOKEN", "t", 1);
  setenv("AWS_CREDENTIAL_EXPIRATION", "2030-01-01T01:00:00Z", 1);
  auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Text();
  auto c = cfg->RetrieveCredentials(Context::Background());
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_TRUE(c->expires);
  EXPECT_EQ(*c->expires, *ParseIsoTime("2030-01-01T01:00:00Z"));
  clock_.Advance(std::chrono::hours(2));
  auto expired = cfg->RetrieveCredentials(Context::Background());
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Text(),
            "the AWS credentials in the environment expired at 2030-01-01T01:00:00Z (AWS_CREDENTIAL_EXPIRATION)");
  setenv("AWS_CREDENTIAL_EXPIRATION", "tomorrow", 1);
  auto bad = Load();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("invalid AWS_CREDENTIAL_EXPIRATION"), std::string::npos);
}

TEST_F(ConfigTest, RegionWithAColon) {
  Write(".aws/config", "[default]\nregion: eu-west-2\n");
  auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->region, "eu-west-2");
}

TEST_F(ConfigTest, RegionPrecedence) {
  Write(".aws/config", "[default]\nregion = eu-central-1\n[profile other]\nregion = ap-south-1\n");
  EXPECT_EQ(Load()->region, "eu-central-1");
  setenv("AWS_PROFILE", "other", 1);
  EXPECT_EQ(Load()->region, "ap-south-1");
  setenv("AWS_DEFAULT_REGION", "us-west-1", 1);
  EXPECT_EQ(Load()->region, "us-west-1");
  setenv("AWS_REGION", "us-east-2", 1);
  EXPECT_EQ(Load()->region, "us-east-2");
  EXPECT_EQ(Load({WithRegion("sa-east-1")})->region, "sa-east-1");
}

TEST_F(ConfigTest, ProfilesFromBothFiles) {
  Write(".aws/config",
        "[profile dev]\nregion = eu-west-1\naws_access_key_id = FROMCONFIG\naws_secret_access_key = c\n");
  Write(".aws/credentials", "[dev]\naws_access_key_id = FROMCREDS\naws_secret_access_key = k\n");
  setenv("AWS_PROFILE", "dev", 1);
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "FROMCREDS");
  EXPECT_EQ(Load()->region, "eu-west-1");
}

TEST_F(ConfigTest, PartialProfileKeysAreAnError) {
  Write(".aws/credentials", "[default]\naws_access_key_id = AKID\n");
  auto cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Text(), "partial AWS credentials in profile default: aws_secret_access_key is missing");
}

TEST_F(ConfigTest, CustomFilePaths) {
  Write("elsewhere/creds", "[default]\naws_access_key_id = CUSTOM\naws_secret_access_key = k\n");
  Write("elsewhere/conf", "[default]\nregion = ca-central-1\n");
  setenv("AWS_SHARED_CREDENTIALS_FILE", (dir_ / "elsewhere/creds").c_str(), 1);
  setenv("AWS_CONFIG_FILE", (dir_ / "elsewhere/conf").c_str(), 1);
  EXPECT_EQ(Creds()->access_key_id, "CUSTOM");
  EXPECT_EQ(Load()->region, "ca-central-1");
}

TEST_F(ConfigTest, NamedProfileMustExist) {
  setenv("AWS_PROFILE", "ghost", 1);
  auto cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Text(), "the AWS config profile (ghost) could not be found");
}

TEST_F(ConfigTest, MalformedConfigFileIsAClearError) {
  Write(".aws/config", "[default\nregion = x\n");
  auto cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_NE(cfg.error().Text().find("config:1: section header without closing ']'"), std::string::npos);
}

// The AWS CLI skips a shared file it cannot read; vx refuses it, naming the
// file and the reason.
TEST_F(ConfigTest, UnreadableSharedFileNamesThePathAndTheReason) {
  struct Case {
    const char* var;
    const char* what;
    bool directory;  // else a file only its owner may read, read by another user
  } cases[] = {
      {"AWS_CONFIG_FILE", "config", true},
      {"AWS_SHARED_CREDENTIALS_FILE", "credentials", true},
      {"AWS_CONFIG_FILE", "config", false},
      {"AWS_SHARED_CREDENTIALS_FILE", "credentials", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.var) + (c.directory ? " directory" : " unreadable"));
    const std::string path = (dir_ / "shared").string();
    std::filesystem::remove_all(path);
    if (c.directory) {
      std::filesystem::create_directory(path);
    } else {
      Write("shared", "[default]\nregion = eu-west-1\n");
      std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      std::filesystem::permissions(dir_, std::filesystem::perms::all);
    }
    setenv(c.var, path.c_str(), 1);
    const std::string want = std::string("cannot read the AWS ") + c.what + " file " + path + ": " +
                             (c.directory ? "it is a directory" : "permission denied");
    auto check = [&]() -> int {
      auto sc = LoadSharedConfig();
      if (sc) return 1;
      return sc.error().Text() == want ? 0 : 2;
    };
    EXPECT_EQ(c.directory ? check() : vx::testing::RunUnprivileged(check), 0) << want;
    unsetenv(c.var);
  }
}

TEST_F(ConfigTest, EmptyCaBundleIsRefused) {
  setenv("AWS_CA_BUNDLE", "", 1);
  Write(".aws/config", "[default]\nca_bundle = /etc/ssl/certs/ca-certificates.crt\n");
  auto cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Text(), "AWS_CA_BUNDLE is set but empty: set it to a CA bundle file or unset it");
  unsetenv("AWS_CA_BUNDLE");
  EXPECT_TRUE(Load());
}

TEST_F(ConfigTest, MissingCredentialsIsTheSentinel) {
  auto c = Creds();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrNoCredentials)) << c.error().Text();
  EXPECT_TRUE(transport_->Requests().empty());
}

TEST_F(ConfigTest, CredentialProcess) {
  Write("bin/creds.sh",
        "#!/bin/sh\necho '{\"Version\": 1, \"AccessKeyId\": \"AKIDPROC\", \"SecretAccessKey\": \"s\", "
        "\"SessionToken\": \"t\", \"Expiration\": \"2099-01-01T00:00:00Z\"}'\n");
  Write("bin/bad.sh", "#!/bin/sh\necho 'not json'\n");
  Write("bin/fail.sh", "#!/bin/sh\nexit 3\n");
  Write(".aws/config", "[default]\ncredential_process = sh " + (dir_ / "bin/creds.sh").string() +
                           "\n[profile bad]\ncredential_process = sh " + (dir_ / "bin/bad.sh").string() +
                           "\n[profile fail]\ncredential_process = sh " + (dir_ / "bin/fail.sh").string() + "\n");
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "AKIDPROC");
  EXPECT_EQ(c->session_token, "t");
  ASSERT_TRUE(c->expires);

  auto bad = Creds({WithProfile("bad")});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("malformed JSON"), std::string::npos) << bad.error().Text();
  auto fail = Creds({WithProfile("fail")});
  ASSERT_FALSE(fail);
  EXPECT_NE(fail.error().Text().find("exit status 3"), std::string::npos) << fail.error().Text();
}

// The process's answer serves until it expires: one run for many calls,
// one more in the last fifteen minutes, none while a short-lived answer is
// still valid, and an answer that has expired is refused.
TEST_F(ConfigTest, CredentialProcessAnswerIsReusedUntilItExpires) {
  Write("bin/creds.sh", "#!/bin/sh\necho run >> \"$HOME/runs\"\ncat \"$HOME/answer\"\n");
  Write(".aws/config", "[default]\ncredential_process = sh " + (dir_ / "bin/creds.sh").string() + "\n");
  auto runs = [&] {
    auto text = ReadFile((dir_ / "runs").string());
    return text ? static_cast<int>(std::count(text->begin(), text->end(), '\n')) : 0;
  };
  struct Step {
    int expires_in;       // minutes after the case's start of the answer's Expiration; 0: none
    int advance_minutes;  // before the calls
    int calls;
    int runs;           // in total, after the calls
    const char* error;  // start of the error, or nullptr
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"valid for an hour", {{60, 0, 20, 1, nullptr}}},
      {"no expiration", {{0, 0, 20, 1, nullptr}}},
      {"expired answer", {{-60, 0, 1, 1, "the AWS credentials from profile default (credential_process) expired at "}}},
      {"refreshed in the margin, then kept until it expires",
       {{60, 0, 3, 1, nullptr},
        {60, 50, 5, 2, nullptr},
        {60, 9, 5, 2, nullptr},
        {60, 1, 1, 3, "the AWS credentials from profile default (credential_process) expired at "}}},
      {"refreshed in the margin to a fresh answer",
       {{60, 0, 1, 1, nullptr}, {120, 50, 5, 2, nullptr}, {120, 30, 5, 2, nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "runs");
    auto start = clock_.Now();
    auto cfg = Load();
    ASSERT_TRUE(cfg) << cfg.error().Text();
    for (const Step& st : c.steps) {
      nlohmann::json answer = {{"Version", 1}, {"AccessKeyId", "AKIDPROC"}, {"SecretAccessKey", "s"}};
      if (st.expires_in != 0) answer["Expiration"] = FormatIsoTime(start + std::chrono::minutes(st.expires_in));
      Write("answer", answer.dump());
      clock_.Advance(std::chrono::minutes(st.advance_minutes));
      for (int i = 0; i < st.calls; ++i) {
        auto got = cfg->RetrieveCredentials(Context::Background());
        if (st.error) {
          ASSERT_FALSE(got);
          EXPECT_TRUE(got.error().Text().starts_with(st.error)) << got.error().Text();
        } else {
          ASSERT_TRUE(got) << got.error().Text();
          EXPECT_EQ(got->access_key_id, "AKIDPROC");
        }
      }
      EXPECT_EQ(runs(), st.runs);
    }
  }
}

TEST_F(ConfigTest, ProcessOutputValidation) {
  struct Case {
    const char* out;
    bool ok;
  } cases[] = {
      {R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"b"})", true},
      {R"({"Version":2,"AccessKeyId":"a","SecretAccessKey":"b"})", false},
      {R"({"Version":1,"AccessKeyId":"a"})", false},
      {R"({"Version":"1","AccessKeyId":"a","SecretAccessKey":"b"})", false},
      {R"({"Version":1,"AccessKeyId":7,"SecretAccessKey":"b"})", false},
      {R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"b","Expiration":"soon"})", false},
      {R"([1,2])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProcessOutput(c.out, "t").has_value(), c.ok) << c.out;
}

TEST_F(ConfigTest, AssumeRoleChainSignsEachStepWithThePreviousCredentials) {
  Write(".aws/config",
        "[profile top]\nrole_arn = arn:aws:iam::1:role/top\nsource_profile = middle\nexternal_id = ext\n"
        "region = eu-west-1\n"
        "[profile middle]\nrole_arn = arn:aws:iam::1:role/middle\nsource_profile = base\n"
        "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = s\n");
  int n = 0;
  handler_ = [&](const http::Request& r) -> Result<http::Response> {
    EXPECT_NE(r.body.find("Action=AssumeRole"), std::string::npos);
    return Answer(200, Fill(kAssumeAnswer, ++n));
  };
  setenv("AWS_PROFILE", "top", 1);
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIA2");
  auto reqs = transport_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].headers.Get("authorization").find("Credential=AKIDBASE/"), std::string::npos);
  EXPECT_NE(reqs[0].body.find("RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fmiddle"), std::string::npos);
  EXPECT_NE(reqs[1].headers.Get("authorization").find("Credential=ASIA1/"), std::string::npos);
  EXPECT_EQ(reqs[1].headers.Get("x-amz-security-token"), "t1");
  EXPECT_NE(reqs[1].body.find("ExternalId=ext"), std::string::npos);
  EXPECT_EQ(reqs[1].url, "https://sts.eu-west-1.amazonaws.com/");
  // Cached until near expiry, in memory and between commands: no further calls.
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  ASSERT_TRUE(cfg->RetrieveCredentials(Context::Background()));
  ASSERT_TRUE(cfg->RetrieveCredentials(Context::Background()));
  EXPECT_EQ(transport_->Requests().size(), 2u);
}

TEST_F(ConfigTest, AssumeRoleFailuresAreClear) {
  Write(".aws/config",
        "[profile loop1]\nrole_arn = r\nsource_profile = loop2\n[profile loop2]\nrole_arn = r\nsource_profile = loop1\n"
        "[profile nosource]\nrole_arn = r\n[profile emptysource]\nrole_arn = r\nsource_profile = empty\n"
        "[profile empty]\nregion = x\n");
  for (auto [profile, want] : {std::pair{"loop1", "source_profile loop"},
                               {"nosource", "neither source_profile"},
                               {"emptysource", "has no credentials"}}) {
    auto cfg = Load({WithProfile(profile)});
    ASSERT_FALSE(cfg) << profile;
    EXPECT_NE(cfg.error().Text().find(want), std::string::npos) << cfg.error().Text();
  }
  // A refused AssumeRole keeps the service's code.
  Write(".aws/config",
        "[default]\nrole_arn = arn:aws:iam::1:role/x\nsource_profile = b\n"
        "[profile b]\naws_access_key_id = A\naws_secret_access_key = s\n");
  handler_ = [](const http::Request&) -> Result<http::Response> {
    return Answer(403,
                  "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>not allowed"
                  "</Message></Error><RequestId>r</RequestId></ErrorResponse>");
  };
  auto c = Creds();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().FindCode(), "AccessDenied");
  EXPECT_NE(c.error().Text().find("not allowed"), std::string::npos);
}

TEST_F(ConfigTest, WebIdentityFromTheEnvironmentIsUnsigned) {
  Write("token", "eyJhbGciOi.jwt\n");
  setenv("AWS_WEB_IDENTITY_TOKEN_FILE", (dir_ / "token").c_str(), 1);
  setenv("AWS_ROLE_ARN", "arn:aws:iam::1:role/web", 1);
  setenv("AWS_REGION", "us-west-2", 1);
  handler_ = [](const http::Request& r) -> Result<http::Response> {
    std::string body = Fill(kAssumeAnswer, 9);
    for (std::string tag : {"AssumeRoleResponse", "AssumeRoleResult"}) {
      for (size_t p; (p = body.find(tag)) != std::string::npos;)
        body.replace(p, tag.size(), "AssumeRoleWithWebIdentity" + tag.substr(10));
    }
    EXPECT_TRUE(r.body.ends_with("&WebIdentityToken=eyJhbGciOi.jwt")) << r.body;
    return Answer(200, body);
  };
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIA9");
  ASSERT_EQ(transport_->Requests().size(), 1u);
  EXPECT_EQ(transport_->Requests()[0].headers.Get("authorization"), "");
}

class SsoTest : public ConfigTest {
 protected:
  void WriteProfile() {
    Write(
        ".aws/config",
        "[profile sso]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = Admin\nregion = eu-west-1\n"
        "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-west-2\n");
  }
  void WriteCache(const std::string& expires, bool refreshable) {
    nlohmann::json j = {{"accessToken", "cached-token"}, {"expiresAt", expires}};
    if (refreshable) {
      j["refreshToken"] = "refresh";
      j["clientId"] = "cid";
      j["clientSecret"] = "csecret";
      j["registrationExpiresAt"] = "2099-01-01T00:00:00Z";
    }
    ASSERT_TRUE(WriteFileAtomic(SsoCachePath("corp"), j.dump(), LinkMode::kFollow));
  }
};

TEST_F(SsoTest, CachedTokenGivesRoleCredentials) {
  WriteProfile();
  std::filesystem::create_directories(dir_ / ".aws/sso/cache");
  WriteCache("2099-01-01T00:00:00Z", false);
  handler_ = [](const http::Request& r) -> Result<http::Response> {
    EXPECT_EQ(r.url,
              "https://portal.sso.us-west-2.amazonaws.com/federation/credentials?account_id=111122223333&"
              "role_name=Admin");
    EXPECT_EQ(r.headers.Get("x-amz-sso_bearer_token"), "cached-token");
    EXPECT_EQ(r.headers.Get("authorization"), "");
    return Answer(200, R"({"roleCredentials":{"accessKeyId":"ASIASSO","secretAccessKey":"s","sessionToken":"t",)"
                       R"("expiration":4102444800000}})");
  };
  auto c = Creds({WithProfile("sso")});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIASSO");
}

TEST_F(SsoTest, RoleCredentialsAreCachedPerSignIn) {
  WriteProfile();
  std::filesystem::create_directories(dir_ / ".aws/sso/cache");
  WriteCache("2099-01-01T00:00:00Z", false);
  int calls = 0;
  handler_ = [&](const http::Request&) -> Result<http::Response> {
    ++calls;
    return Answer(200,
                  R"({"roleCredentials":{"accessKeyId":"ASIASSO","secretAccessKey":"s","sessionToken":"t",)"
                  R"("expiration":1893459600000}})");  // 2030-01-01T01:00:00Z
  };
  ASSERT_TRUE(Creds({WithProfile("sso")}));
  auto again = Creds({WithProfile("sso")});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->access_key_id, "ASIASSO");
  EXPECT_EQ(again->source, "profile sso (IAM Identity Center)");
  EXPECT_EQ(calls, 1);
  // A new sign-in (another access token) does not reuse them.
  nlohmann::json j = {{"accessToken", "other-token"}, {"expiresAt", "2099-01-01T00:00:00Z"}};
  ASSERT_TRUE(WriteFileAtomic(SsoCachePath("corp"), j.dump(), LinkMode::kFollow));
  ASSERT_TRUE(Creds({WithProfile("sso")}));
  EXPECT_EQ(calls, 2);
  // Signed out: no token, no cached role credentials either.
  std::filesystem::remove(SsoCachePath("corp"));
  auto out = Creds({WithProfile("sso")});
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().Text().find("aws sso login"), std::string::npos);
}

TEST_F(SsoTest, ExpiredTokenIsRefreshedOrReported) {
  WriteProfile();
  std::filesystem::create_directories(dir_ / ".aws/sso/cache");
  WriteCache("2020-01-01T00:00:00Z", false);
  auto c = Creds({WithProfile("sso")});
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().Text().find("aws sso login"), std::string::npos) << c.error().Text();
  EXPECT_TRUE(transport_->Requests().empty());

  WriteCache("2020-01-01T00:00:00Z", true);
  handler_ = [](const http::Request& r) -> Result<http::Response> {
    if (r.url == "https://oidc.us-west-2.amazonaws.com/token") {
      EXPECT_NE(r.body.find("\"grantType\":\"refresh_token\""), std::string::npos);
      return Answer(200, R"({"accessToken":"fresh","expiresIn":3600,"refreshToken":"r2","tokenType":"Bearer"})");
    }
    EXPECT_EQ(r.headers.Get("x-amz-sso_bearer_token"), "fresh");
    return Answer(200, R"({"roleCredentials":{"accessKeyId":"ASIANEW","secretAccessKey":"s","sessionToken":"t"}})");
  };
  auto r = Creds({WithProfile("sso")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->access_key_id, "ASIANEW");
  auto cache = nlohmann::json::parse(*ReadFile(SsoCachePath("corp")));
  EXPECT_EQ(cache["accessToken"], "fresh");
  EXPECT_EQ(cache["refreshToken"], "r2");
}

// The token cache and the role cache are vx's own files: a link planted in
// their place is replaced, never written through; a cache directory others
// may write is made private. The token is refreshed in its last fifteen
// minutes.
TEST_F(SsoTest, CacheFilesReplaceLinksAndTheCacheDirectoryIsPrivate) {
  WriteProfile();
  std::filesystem::create_directories(dir_ / ".aws/sso/cache");
  WriteCache("2030-01-01T00:10:00Z", true);
  int refreshes = 0;
  handler_ = [&](const http::Request& r) -> Result<http::Response> {
    if (r.url == "https://oidc.us-west-2.amazonaws.com/token") {
      ++refreshes;
      return Answer(200, R"({"accessToken":"fresh","expiresIn":3600,"refreshToken":"r2","tokenType":"Bearer"})");
    }
    return Answer(200,
                  R"({"roleCredentials":{"accessKeyId":"ASIASSO","secretAccessKey":"s","sessionToken":"t",)"
                  R"("expiration":1893459600000}})");  // 2030-01-01T01:00:00Z
  };
  // The token cache is a link to another file.
  const std::string token_path = SsoCachePath("corp");
  Write("victim-token", *ReadFile(token_path));
  std::filesystem::remove(token_path);
  std::filesystem::create_symlink(dir_ / "victim-token", token_path);
  std::filesystem::create_directories(dir_ / ".aws/vx/cache");
  std::filesystem::permissions(dir_ / ".aws/vx/cache", std::filesystem::perms::all);

  auto c = Creds({WithProfile("sso")});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(std::filesystem::is_symlink(token_path));
  EXPECT_EQ(nlohmann::json::parse(*ReadFile(token_path))["accessToken"], "fresh");
  EXPECT_EQ(nlohmann::json::parse(*ReadFile((dir_ / "victim-token").string()))["accessToken"], "cached-token");
  EXPECT_EQ(std::filesystem::status(dir_ / ".aws/vx/cache").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The role cache file is a link to another file when it is written again.
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(dir_ / ".aws/vx/cache")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  Write("victim", "kept");
  std::filesystem::remove(files[0]);
  std::filesystem::create_symlink(dir_ / "victim", files[0]);
  clock_.Advance(std::chrono::minutes(50));
  ASSERT_TRUE(Creds({WithProfile("sso")}));
  EXPECT_FALSE(std::filesystem::is_symlink(files[0]));
  EXPECT_NE(ReadFile(files[0].string())->find("ASIASSO"), std::string::npos);
  EXPECT_EQ(*ReadFile((dir_ / "victim").string()), "kept");
}

TEST_F(SsoTest, MissingCacheOrSettings) {
  WriteProfile();
  auto c = Creds({WithProfile("sso")});
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().Text().find("aws sso login"), std::string::npos);
  Write(".aws/config", "[profile half]\nsso_session = nowhere\nsso_account_id = 1\nsso_role_name = r\n");
  auto h = Load({WithProfile("half")});
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().Text().find("sso-session nowhere not found"), std::string::npos);
}

TEST_F(SsoTest, LegacyProfileUsesTheStartUrlAsCacheKey) {
  Write(".aws/config",
        "[default]\nsso_start_url = https://old.awsapps.com/start\nsso_region = eu-north-1\n"
        "sso_account_id = 444455556666\nsso_role_name = ReadOnly\n");
  std::filesystem::create_directories(dir_ / ".aws/sso/cache");
  ASSERT_TRUE(WriteFileAtomic(SsoCachePath("https://old.awsapps.com/start"),
                              R"({"accessToken":"legacy","expiresAt":"2099-01-01T00:00:00UTC"})", LinkMode::kFollow));
  handler_ = [](const http::Request& r) -> Result<http::Response> {
    EXPECT_TRUE(r.url.starts_with("https://portal.sso.eu-north-1.amazonaws.com/federation/credentials?"));
    EXPECT_EQ(r.headers.Get("x-amz-sso_bearer_token"), "legacy");
    return Answer(200, R"({"roleCredentials":{"accessKeyId":"ASIALEG","secretAccessKey":"s","sessionToken":"t"}})");
  };
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIALEG");
}

TEST_F(ConfigTest, ContainerRelativeUriAndTokenFile) {
  setenv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc", 1);
  Write("token", "file-token\n");
  setenv("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", (dir_ / "token").c_str(), 1);
  handler_ = [](const http::Request& r) -> Result<http::Response> {
    EXPECT_EQ(r.url, "http://169.254.170.2/v2/credentials/abc");
    EXPECT_EQ(r.headers.Get("authorization"), "file-token");
    return Answer(200, R"({"AccessKeyId":"ASIAREL","SecretAccessKey":"s","Token":"t"})");
  };
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIAREL");
}

TEST_F(ConfigTest, ContainerCredentials) {
  setenv("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9999/creds", 1);
  setenv("AWS_CONTAINER_AUTHORIZATION_TOKEN", "auth-token", 1);
  handler_ = [](const http::Request& r) -> Result<http::Response> {
    EXPECT_EQ(r.headers.Get("authorization"), "auth-token");
    return Answer(
        200, R"({"AccessKeyId":"ASIACONT","SecretAccessKey":"s","Token":"t","Expiration":"2099-01-01T00:00:00Z"})");
  };
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIACONT");
  setenv("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/creds", 1);
  auto bad = Creds();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("not allowed"), std::string::npos);
}

TEST_F(ConfigTest, InstanceMetadataV2) {
  unsetenv("AWS_EC2_METADATA_DISABLED");
  setenv("AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1/", 1);
  handler_ = [](const http::Request& r) -> Result<http::Response> {
    if (r.method == "PUT") return Answer(200, "imds-token");
    EXPECT_EQ(r.headers.Get("x-aws-ec2-metadata-token"), "imds-token");
    if (r.url.ends_with("/security-credentials/")) return Answer(200, "my-role");
    return Answer(200, R"({"Code":"Success","AccessKeyId":"ASIAIMDS","SecretAccessKey":"s","Token":"t"})");
  };
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIAIMDS");
  handler_ = [](const http::Request&) -> Result<http::Response> { return Fail("connection refused"); };
  auto none = Creds();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoCredentials)) << none.error().Text();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST_F(ConfigTest, InstanceMetadataWithoutAToken) {
  unsetenv("AWS_EC2_METADATA_DISABLED");
  struct Case {
    const char* name;
    std::function<Result<http::Response>()> token_answer;
    bool v1_disabled;
    const char* want_error;  // null: credentials without a token header
  } cases[] = {
      {"403", [] { return Result<http::Response>(Answer(403, "")); }, false, nullptr},
      {"405", [] { return Result<http::Response>(Answer(405, "")); }, false, nullptr},
      {"404", [] { return Result<http::Response>(Answer(404, "")); }, false, nullptr},
      {"time-out", [] { return Result<http::Response>(Fail("Timeout was reached")); }, false, nullptr},
      {"403, v1 disabled", [] { return Result<http::Response>(Answer(403, "")); }, true,
       "AWS_EC2_METADATA_V1_DISABLED"},
      {"time-out, v1 disabled", [] { return Result<http::Response>(Fail("Timeout was reached")); }, true,
       "AWS_EC2_METADATA_V1_DISABLED"},
      {"400", [] { return Result<http::Response>(Answer(400, "")); }, false, "instance metadata token: HTTP 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.v1_disabled) setenv("AWS_EC2_METADATA_V1_DISABLED", "true", 1);
    else unsetenv("AWS_EC2_METADATA_V1_DISABLED");
    handler_ = [&](const http::Request& r) -> Result<http::Response> {
      if (r.method == "PUT") return c.token_answer();
      EXPECT_EQ(r.headers.Get("x-aws-ec2-metadata-token"), "");
      if (r.url.ends_with("/security-credentials/")) return Answer(200, "my-role");
      return Answer(200, R"({"Code":"Success","AccessKeyId":"ASIAV1","SecretAccessKey":"s","Token":"t"})");
    };
    auto creds = Creds();
    if (!c.want_error) {
      ASSERT_TRUE(creds) << creds.error().Text();
      EXPECT_EQ(creds->access_key_id, "ASIAV1");
    } else {
      ASSERT_FALSE(creds);
      EXPECT_TRUE(creds.error().Is(ErrNoCredentials));
      EXPECT_NE(creds.error().Text().find(c.want_error), std::string::npos) << creds.error().Text();
      EXPECT_EQ(Count(creds.error().Text(), "no AWS credentials found"), 1u) << creds.error().Text();
    }
  }

  // Unreachable: the sentence appears once.
  unsetenv("AWS_EC2_METADATA_V1_DISABLED");
  handler_ = [](const http::Request&) -> Result<http::Response> { return Fail("Connection refused"); };
  auto none = Creds();
  ASSERT_FALSE(none);
  EXPECT_EQ(Count(none.error().Text(), "no AWS credentials found"), 1u) << none.error().Text();
}

TEST_F(ConfigTest, InstanceMetadataEndpointMode) {
  unsetenv("AWS_EC2_METADATA_DISABLED");
  std::vector<std::string> urls;
  handler_ = [&](const http::Request& r) -> Result<http::Response> {
    urls.push_back(r.url);
    if (r.method == "PUT") return Answer(200, "tok");
    if (r.url.ends_with("/security-credentials/")) return Answer(200, "my-role");
    return Answer(200, R"({"Code":"Success","AccessKeyId":"ASIA6","SecretAccessKey":"s","Token":"t"})");
  };
  struct Case {
    const char* env_mode;
    const char* profile;
    const char* want_prefix;  // null: a load error
  } cases[] = {
      {"IPv6", "", "http://[fd00:ec2::254]/latest/"},
      {"ipv4", "", "http://169.254.169.254/latest/"},
      {"", "[default]\nec2_metadata_service_endpoint_mode = IPv6\n", "http://[fd00:ec2::254]/latest/"},
      {"IPv4", "[default]\nec2_metadata_service_endpoint_mode = IPv6\n", "http://169.254.169.254/latest/"},
      {"", "[default]\nec2_metadata_service_endpoint = http://127.0.0.1:9/\n", "http://127.0.0.1:9/latest/"},
      {"IPv7", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env_mode) + " " + c.profile);
    if (*c.env_mode) setenv("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", c.env_mode, 1);
    else unsetenv("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE");
    Write(".aws/config", c.profile);
    urls.clear();
    auto cfg = Load();
    if (!c.want_prefix) {
      ASSERT_FALSE(cfg);
      EXPECT_NE(cfg.error().Text().find("IPv4 or IPv6"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(cfg) << cfg.error().Text();
    ASSERT_TRUE(cfg->RetrieveCredentials(Context::Background()));
    ASSERT_EQ(urls.size(), 3u);
    for (const auto& u : urls) EXPECT_TRUE(u.starts_with(c.want_prefix)) << u;
  }
}

TEST_F(ConfigTest, InstanceMetadataTimeoutAndAttempts) {
  struct Case {
    const char* timeout_env;
    const char* attempts_env;
    const char* profile;
    int want_ms;
    int want_attempts;
    const char* error;  // start of the load error, or nullptr
  } cases[] = {
      {"", "", "", 1000, 1, nullptr},
      {"5", "3", "", 5000, 3, nullptr},
      {"0.5", "", "", 500, 1, nullptr},
      {"", "", "[default]\nmetadata_service_timeout = 2\nmetadata_service_num_attempts = 4\n", 2000, 4, nullptr},
      {"3", "2", "[default]\nmetadata_service_timeout = 2\nmetadata_service_num_attempts = 4\n", 3000, 2, nullptr},
      {"soon", "", "", 0, 0, "invalid metadata_service_timeout \"soon\""},
      {"0", "", "", 0, 0, "invalid metadata_service_timeout \"0\""},
      {"", "0", "", 0, 0, "invalid metadata_service_num_attempts \"0\""},
      {"", "2x", "", 0, 0, "invalid metadata_service_num_attempts \"2x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.timeout_env) + "/" + c.attempts_env + " " + c.profile);
    setenv("AWS_METADATA_SERVICE_TIMEOUT", c.timeout_env, 1);
    setenv("AWS_METADATA_SERVICE_NUM_ATTEMPTS", c.attempts_env, 1);
    Write(".aws/config", c.profile);
    auto sc = LoadSharedConfig();
    ASSERT_TRUE(sc) << sc.error().Text();
    auto prof = sc->FindProfile("default");
    auto s = ResolveImdsSettings(prof ? *prof : Profile{"default", {}});
    if (c.error) {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().Text().starts_with(c.error)) << s.error().Text();
      EXPECT_FALSE(Load());
      continue;
    }
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->timeout, std::chrono::milliseconds(c.want_ms));
    EXPECT_EQ(s->attempts, c.want_attempts);
  }
  // Each request is tried that often after failures and 5xx answers.
  unsetenv("AWS_EC2_METADATA_DISABLED");
  unsetenv("AWS_METADATA_SERVICE_TIMEOUT");
  Write(".aws/config", "");
  setenv("AWS_METADATA_SERVICE_NUM_ATTEMPTS", "3", 1);
  int tokens = 0, roles = 0;
  handler_ = [&](const http::Request& r) -> Result<http::Response> {
    if (r.method == "PUT") return ++tokens < 3 ? Result<http::Response>(Fail("Timeout was reached")) : Answer(200, "t");
    if (r.url.ends_with("/security-credentials/")) return ++roles < 2 ? Answer(503, "") : Answer(200, "my-role");
    return Answer(200, R"({"Code":"Success","AccessKeyId":"ASIA3","SecretAccessKey":"s","Token":"t"})");
  };
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIA3");
  EXPECT_EQ(tokens, 3);
  EXPECT_EQ(roles, 2);
}

TEST_F(ConfigTest, MfaCodeIsAskedOnceAndCached) {
  Write(".aws/config",
        "[profile mfa]\nrole_arn = arn:aws:iam::1:role/admin\nsource_profile = base\n"
        "mfa_serial = arn:aws:iam::1:mfa/alice\n"
        "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = s\n");
  handler_ = StsByRole;
  std::vector<std::string> prompts;
  auto reader = WithMfaCodeReader([&](const std::string& message) -> Result<std::string> {
    prompts.push_back(message);
    return std::string("123456");
  });
  auto c = Creds({WithProfile("mfa"), reader});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIA-admin");
  EXPECT_EQ(prompts, std::vector<std::string>{"Enter MFA code for arn:aws:iam::1:mfa/alice:"});
  ASSERT_EQ(transport_->Requests().size(), 1u);
  std::string body = transport_->Requests()[0].body;
  EXPECT_NE(body.find("SerialNumber=arn%3Aaws%3Aiam%3A%3A1%3Amfa%2Falice"), std::string::npos) << body;
  EXPECT_NE(body.find("TokenCode=123456"), std::string::npos) << body;

  // The next command finds the cached credentials: no prompt, no call.
  auto again = Creds({WithProfile("mfa"), reader});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->access_key_id, "ASIA-admin");
  EXPECT_EQ(again->source, "profile mfa (assume role)");
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(transport_->Requests().size(), 1u);

  // Without a terminal (or with a failing reader) the error says why.
  std::filesystem::remove_all(dir_ / ".aws/vx");
  auto no_tty = Creds({WithProfile("mfa"), WithMfaCodeReader([](const std::string&) -> Result<std::string> {
                         return Fail(prompt::ErrNotTerminal);
                       })});
  ASSERT_FALSE(no_tty);
  EXPECT_EQ(no_tty.error().Text(),
            "AWS profile mfa needs an MFA code for arn:aws:iam::1:mfa/alice: cannot prompt: standard input is not a "
            "terminal");
  EXPECT_EQ(transport_->Requests().size(), 1u);
}

TEST_F(ConfigTest, AssumedRoleCacheFiles) {
  Write(".aws/config",
        "[profile a]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = base\n"
        "[profile b]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = base\nexternal_id = other\n"
        "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = s\n");
  int calls = 0;
  std::string expiration = "2030-01-01T01:00:00Z";
  handler_ = [&](const http::Request& r) -> Result<http::Response> {
    ++calls;
    auto resp = StsByRole(r);
    size_t p = resp->body.find("2099-01-01T00:00:00Z");
    resp->body.replace(p, 20, expiration);
    return resp;
  };
  ASSERT_TRUE(Creds({WithProfile("a")}));
  EXPECT_EQ(calls, 1);
  auto files = std::vector<std::filesystem::path>();
  for (auto& e : std::filesystem::directory_iterator(dir_ / ".aws/vx/cache")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(dir_ / ".aws/vx/cache").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // Other role settings, another file.
  ASSERT_TRUE(Creds({WithProfile("b")}));
  EXPECT_EQ(calls, 2);
  // Reused until fifteen minutes before expiry, then fetched again.
  clock_.Advance(std::chrono::minutes(44));
  ASSERT_TRUE(Creds({WithProfile("a")}));
  EXPECT_EQ(calls, 2);
  clock_.Advance(std::chrono::minutes(2));
  ASSERT_TRUE(Creds({WithProfile("a")}));
  EXPECT_EQ(calls, 3);
  // A damaged file is fetched over; an empty cache directory keeps nothing.
  for (auto& e : std::filesystem::directory_iterator(dir_ / ".aws/vx/cache"))
    ASSERT_TRUE(WriteFileAtomic(e.path(), "{", LinkMode::kFollow));
  ASSERT_TRUE(Creds({WithProfile("a")}));
  EXPECT_EQ(calls, 4);
  std::filesystem::remove_all(dir_ / ".aws/vx");
  ASSERT_TRUE(Creds({WithProfile("a"), WithCredentialCacheDir("")}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".aws/vx"));
}

TEST_F(ConfigTest, FipsAndDualStackEndpoints) {
  struct Case {
    const char* fips;
    const char* dual;
    const char* region;
    const ServiceInfo* svc;
    const char* want;  // url, or the start of an error
  } cases[] = {
      {"true", "", "eu-west-1", &services::kCloudFormation, "https://cloudformation-fips.eu-west-1.amazonaws.com"},
      {"", "true", "eu-west-1", &services::kCloudFormation, "https://cloudformation.eu-west-1.api.aws"},
      {"true", "true", "eu-west-1", &services::kSTS, "https://sts-fips.eu-west-1.api.aws"},
      {"TRUE", "", "us-east-1", &services::kS3, "https://s3-fips.us-east-1.amazonaws.com"},
      {"", "true", "us-east-1", &services::kS3, "https://s3.dualstack.us-east-1.amazonaws.com"},
      {"true", "true", "us-east-1", &services::kS3, "https://s3-fips.dualstack.us-east-1.amazonaws.com"},
      {"true", "", "us-east-1", &services::kIAM, "https://iam-fips.amazonaws.com"},
      {"true", "", "eu-west-1", &services::kOrganizations, "https://organizations-fips.us-east-1.amazonaws.com"},
      {"", "true", "eu-west-1", &services::kIAM, "https://iam.global.api.aws"},
      {"true", "", "us-gov-west-1", &services::kIAM, "https://iam.us-gov.amazonaws.com"},
      {"true", "", "us-gov-west-1", &services::kLambda, "https://lambda-fips.us-gov-west-1.amazonaws.com"},
      {"", "true", "cn-north-1", &services::kLogs, "https://logs.cn-north-1.api.amazonwebservices.com.cn"},
      {"true", "", "cn-north-1", &services::kS3, "FIPS endpoints are not available"},
      {"true", "", "us-gov-west-1", &services::kSTS, "https://sts.us-gov-west-1.amazonaws.com"},
      {"false", "false", "eu-west-1", &services::kSSM, "https://ssm.eu-west-1.amazonaws.com"},
      {"yes", "", "eu-west-1", &services::kSSM, "invalid use_fips_endpoint \"yes\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fips) + "/" + c.dual + " " + c.region + " " + std::string(c.svc->name));
    setenv("AWS_USE_FIPS_ENDPOINT", c.fips, 1);
    setenv("AWS_USE_DUALSTACK_ENDPOINT", c.dual, 1);
    setenv("AWS_REGION", c.region, 1);
    auto cfg = Load();
    Result<Endpoint> ep = cfg ? cfg->ResolveEndpoint(*c.svc) : Result<Endpoint>(Fail(cfg.error()));
    if (std::string(c.want).starts_with("https://")) {
      ASSERT_TRUE(ep) << ep.error().Text();
      EXPECT_EQ(ep->url, c.want);
    } else {
      ASSERT_FALSE(ep);
      EXPECT_TRUE(ep.error().Text().starts_with(c.want)) << ep.error().Text();
    }
  }
  // From the profile; a configured endpoint is used as it is.
  unsetenv("AWS_USE_FIPS_ENDPOINT");
  unsetenv("AWS_USE_DUALSTACK_ENDPOINT");
  setenv("AWS_REGION", "eu-west-1", 1);
  Write(".aws/config", "[default]\nuse_fips_endpoint = true\nuse_dualstack_endpoint = true\n");
  EXPECT_EQ(Load()->ResolveEndpoint(services::kLambda)->url, "https://lambda-fips.eu-west-1.api.aws");
  setenv("AWS_ENDPOINT_URL_STS", "http://127.0.0.1:5000", 1);
  EXPECT_EQ(Load()->ResolveEndpoint(services::kSTS)->url, "http://127.0.0.1:5000");
}

TEST_F(ConfigTest, StsRegionalEndpointsSetting) {
  struct Case {
    const char* env;
    const char* profile;
    const char* region;
    const char* want;  // url, or the start of the load error
  } cases[] = {
      {"", "", "eu-west-1", "https://sts.eu-west-1.amazonaws.com"},
      {"regional", "", "eu-west-1", "https://sts.eu-west-1.amazonaws.com"},
      {"legacy", "", "eu-west-1", "https://sts.amazonaws.com"},
      {"LEGACY", "", "ap-east-1", "https://sts.ap-east-1.amazonaws.com"},
      {"", "sts_regional_endpoints = legacy", "us-west-2", "https://sts.amazonaws.com"},
      {"regional", "sts_regional_endpoints = legacy", "us-west-2", "https://sts.us-west-2.amazonaws.com"},
      {"global", "", "eu-west-1", "invalid sts_regional_endpoints \"global\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env) + "/" + c.profile);
    setenv("AWS_STS_REGIONAL_ENDPOINTS", c.env, 1);
    setenv("AWS_REGION", c.region, 1);
    Write(".aws/config", std::string("[default]\n") + c.profile + "\n");
    auto cfg = Load();
    if (!std::string(c.want).starts_with("https://")) {
      ASSERT_FALSE(cfg);
      EXPECT_TRUE(cfg.error().Text().starts_with(c.want)) << cfg.error().Text();
      continue;
    }
    ASSERT_TRUE(cfg) << cfg.error().Text();
    EXPECT_EQ(cfg->ResolveEndpoint(services::kSTS)->url, c.want);
  }
  // The global endpoint is signed for us-east-1.
  setenv("AWS_STS_REGIONAL_ENDPOINTS", "legacy", 1);
  setenv("AWS_REGION", "eu-west-1", 1);
  setenv("AWS_ACCESS_KEY_ID", "AKIDENV", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "secret", 1);
  Write(".aws/config", "");
  handler_ = [](const http::Request&) -> Result<http::Response> {
    return Answer(200, R"(<GetCallerIdentityResponse><GetCallerIdentityResult><Account>1</Account>)"
                       R"(<Arn>arn:aws:iam::1:user/u</Arn><UserId>U</UserId></GetCallerIdentityResult>)"
                       R"(</GetCallerIdentityResponse>)");
  };
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  ASSERT_TRUE(sts::Client(*cfg).GetCallerIdentity(Context::Background(), {}));
  auto req = transport_->Requests().back();
  EXPECT_EQ(req.url, "https://sts.amazonaws.com/");
  EXPECT_NE(req.headers.Get("authorization").find("/us-east-1/sts/aws4_request"), std::string::npos)
      << req.headers.Get("authorization");
}

TEST_F(ConfigTest, RetryModeSetting) {
  struct Case {
    const char* env;
    const char* profile;
    bool ok;
    RetryMode want;
  } cases[] = {
      {"", "", true, RetryMode::kStandard},         {"standard", "", true, RetryMode::kStandard},
      {"legacy", "", true, RetryMode::kStandard},   {"Adaptive", "", true, RetryMode::kAdaptive},
      {"", "adaptive", true, RetryMode::kAdaptive}, {"standard", "adaptive", true, RetryMode::kStandard},
      {"fast", "", false, RetryMode::kStandard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env) + "/" + c.profile);
    setenv("AWS_RETRY_MODE", c.env, 1);
    Write(".aws/config", std::string("[default]\nretry_mode = ") + c.profile + "\n");
    auto cfg = Load();
    ASSERT_EQ(cfg.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_NE(cfg.error().Text().find("invalid retry_mode"), std::string::npos);
      continue;
    }
    EXPECT_EQ(cfg->retry_mode, c.want);
    EXPECT_EQ(cfg->rate_limiter != nullptr, c.want == RetryMode::kAdaptive);
  }
}

TEST_F(ConfigTest, EndpointResolution) {
  setenv("AWS_REGION", "eu-west-1", 1);
  struct Case {
    const ServiceInfo* svc;
    const char* url;
    const char* signing;
  } defaults[] = {
      {&services::kCloudFormation, "https://cloudformation.eu-west-1.amazonaws.com", "eu-west-1"},
      {&services::kIAM, "https://iam.amazonaws.com", "us-east-1"},
      {&services::kOrganizations, "https://organizations.us-east-1.amazonaws.com", "us-east-1"},
      {&services::kSSOAdmin, "https://sso.eu-west-1.amazonaws.com", "eu-west-1"},
      {&services::kLogs, "https://logs.eu-west-1.amazonaws.com", "eu-west-1"},
      {&services::kS3, "https://s3.eu-west-1.amazonaws.com", "eu-west-1"},
  };
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  for (const auto& c : defaults) {
    auto ep = cfg->ResolveEndpoint(*c.svc);
    ASSERT_TRUE(ep) << c.svc->name;
    EXPECT_EQ(ep->url, c.url);
    EXPECT_EQ(ep->signing_region, c.signing);
    EXPECT_FALSE(ep->custom);
  }

  Write(".aws/config",
        "[default]\nservices = local\nendpoint_url = http://profile:1\n"
        "[services local]\nlogs =\n  endpoint_url = http://logs-section:2\n"
        "cloudwatch_logs =\n  endpoint_url = http://logs-section:3\n");
  setenv("AWS_ENDPOINT_URL_CLOUDFORMATION", "http://cfn-env:4", 1);
  cfg = Load();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ResolveEndpoint(services::kCloudFormation)->url, "http://cfn-env:4");
  EXPECT_EQ(cfg->ResolveEndpoint(services::kLogs)->url, "http://logs-section:3");
  EXPECT_EQ(cfg->ResolveEndpoint(services::kSTS)->url, "http://profile:1");
  setenv("AWS_ENDPOINT_URL", "http://global-env:5", 1);
  cfg = Load();
  EXPECT_EQ(cfg->ResolveEndpoint(services::kSTS)->url, "http://global-env:5");
  auto iam = cfg->ResolveEndpoint(services::kIAM);
  EXPECT_TRUE(iam->custom);
  EXPECT_EQ(iam->signing_region, "eu-west-1");
  setenv("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true", 1);
  cfg = Load();
  EXPECT_EQ(cfg->ResolveEndpoint(services::kCloudFormation)->url, "https://cloudformation.eu-west-1.amazonaws.com");

  unsetenv("AWS_REGION");
  Write(".aws/config", "");
  cfg = Load();
  auto none = cfg->ResolveEndpoint(services::kCloudFormation);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Text().find("missing AWS region"), std::string::npos);
  EXPECT_TRUE(cfg->ResolveEndpoint(services::kIAM));
}

}  // namespace
}  // namespace vx::aws
