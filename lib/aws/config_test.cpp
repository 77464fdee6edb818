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
#include "lib/base/files.h"

namespace vx::aws {
namespace {

using testing::Answer;
using testing::FakeTransport;

const char* kVars[] = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_SECURITY_TOKEN",
                       "AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_REGION", "AWS_DEFAULT_REGION",
                       "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_ENDPOINT_URL",
                       "AWS_ENDPOINT_URL_CLOUDFORMATION", "AWS_ENDPOINT_URL_S3", "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS",
                       "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_ROLE_ARN", "AWS_ROLE_SESSION_NAME",
                       "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
                       "AWS_CONTAINER_AUTHORIZATION_TOKEN", "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
                       "AWS_EC2_METADATA_DISABLED", "AWS_EC2_METADATA_SERVICE_ENDPOINT", "AWS_MAX_ATTEMPTS", "HOME"};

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
    ASSERT_TRUE(WriteFileAtomic((dir_ / rel).string(), text));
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
  FakeTransport::Handler handler_ = [](const HttpRequest&) -> Result<HttpResponse> { return Answer(500, ""); };
  std::shared_ptr<FakeTransport> transport_ =
      std::make_shared<FakeTransport>([this](const HttpRequest& r) { return handler_(r); });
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

TEST_F(ConfigTest, PartialEnvironmentKeysAreAnError) {
  setenv("AWS_ACCESS_KEY_ID", "AKID", 1);
  auto cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_NE(cfg.error().Text().find("AWS_SECRET_ACCESS_KEY"), std::string::npos);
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
  Write(".aws/config", "[profile dev]\nregion = eu-west-1\naws_access_key_id = FROMCONFIG\naws_secret_access_key = c\n");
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
  handler_ = [&](const HttpRequest& r) -> Result<HttpResponse> {
    EXPECT_NE(r.body.find("Action=AssumeRole"), std::string::npos);
    return Answer(200, Fill(kAssumeAnswer, ++n));
  };
  setenv("AWS_PROFILE", "top", 1);
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIA2");
  auto reqs = transport_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].Header("authorization").find("Credential=AKIDBASE/"), std::string::npos);
  EXPECT_NE(reqs[0].body.find("RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fmiddle"), std::string::npos);
  EXPECT_NE(reqs[1].Header("authorization").find("Credential=ASIA1/"), std::string::npos);
  EXPECT_EQ(reqs[1].Header("x-amz-security-token"), "t1");
  EXPECT_NE(reqs[1].body.find("ExternalId=ext"), std::string::npos);
  EXPECT_EQ(reqs[1].url, "https://sts.eu-west-1.amazonaws.com/");
  // Cached until near expiry: no further calls.
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  ASSERT_TRUE(cfg->RetrieveCredentials(Context::Background()));
  ASSERT_TRUE(cfg->RetrieveCredentials(Context::Background()));
  EXPECT_EQ(transport_->Requests().size(), 4u);
}

TEST_F(ConfigTest, AssumeRoleFailuresAreClear) {
  Write(".aws/config",
        "[profile loop1]\nrole_arn = r\nsource_profile = loop2\n[profile loop2]\nrole_arn = r\nsource_profile = loop1\n"
        "[profile nosource]\nrole_arn = r\n[profile emptysource]\nrole_arn = r\nsource_profile = empty\n"
        "[profile empty]\nregion = x\n");
  for (auto [profile, want] : {std::pair{"loop1", "source_profile loop"}, {"nosource", "neither source_profile"},
                               {"emptysource", "has no credentials"}}) {
    auto cfg = Load({WithProfile(profile)});
    ASSERT_FALSE(cfg) << profile;
    EXPECT_NE(cfg.error().Text().find(want), std::string::npos) << cfg.error().Text();
  }
  // A refused AssumeRole keeps the service's code.
  Write(".aws/config", "[default]\nrole_arn = arn:aws:iam::1:role/x\nsource_profile = b\n"
                       "[profile b]\naws_access_key_id = A\naws_secret_access_key = s\n");
  handler_ = [](const HttpRequest&) -> Result<HttpResponse> {
    return Answer(403, "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>not allowed"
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
  handler_ = [](const HttpRequest& r) -> Result<HttpResponse> {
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
  EXPECT_EQ(transport_->Requests()[0].Header("authorization"), "");
}

class SsoTest : public ConfigTest {
 protected:
  void WriteProfile() {
    Write(".aws/config",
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
    ASSERT_TRUE(WriteFileAtomic(SsoCachePath("corp"), j.dump()));
  }
};

TEST_F(SsoTest, CachedTokenGivesRoleCredentials) {
  WriteProfile();
  std::filesystem::create_directories(dir_ / ".aws/sso/cache");
  WriteCache("2099-01-01T00:00:00Z", false);
  handler_ = [](const HttpRequest& r) -> Result<HttpResponse> {
    EXPECT_EQ(r.url, "https://portal.sso.us-west-2.amazonaws.com/federation/credentials?account_id=111122223333&"
                     "role_name=Admin");
    EXPECT_EQ(r.Header("x-amz-sso_bearer_token"), "cached-token");
    EXPECT_EQ(r.Header("authorization"), "");
    return Answer(200, R"({"roleCredentials":{"accessKeyId":"ASIASSO","secretAccessKey":"s","sessionToken":"t",)"
                       R"("expiration":4102444800000}})");
  };
  auto c = Creds({WithProfile("sso")});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIASSO");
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
  handler_ = [](const HttpRequest& r) -> Result<HttpResponse> {
    if (r.url == "https://oidc.us-west-2.amazonaws.com/token") {
      EXPECT_NE(r.body.find("\"grantType\":\"refresh_token\""), std::string::npos);
      return Answer(200, R"({"accessToken":"fresh","expiresIn":3600,"refreshToken":"r2","tokenType":"Bearer"})");
    }
    EXPECT_EQ(r.Header("x-amz-sso_bearer_token"), "fresh");
    return Answer(200, R"({"roleCredentials":{"accessKeyId":"ASIANEW","secretAccessKey":"s","sessionToken":"t"}})");
  };
  auto r = Creds({WithProfile("sso")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->access_key_id, "ASIANEW");
  auto cache = nlohmann::json::parse(*ReadFile(SsoCachePath("corp")));
  EXPECT_EQ(cache["accessToken"], "fresh");
  EXPECT_EQ(cache["refreshToken"], "r2");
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
  Write(".aws/config", "[default]\nsso_start_url = https://old.awsapps.com/start\nsso_region = eu-north-1\n"
                       "sso_account_id = 444455556666\nsso_role_name = ReadOnly\n");
  std::filesystem::create_directories(dir_ / ".aws/sso/cache");
  ASSERT_TRUE(WriteFileAtomic(SsoCachePath("https://old.awsapps.com/start"),
                              R"({"accessToken":"legacy","expiresAt":"2099-01-01T00:00:00UTC"})"));
  handler_ = [](const HttpRequest& r) -> Result<HttpResponse> {
    EXPECT_TRUE(r.url.starts_with("https://portal.sso.eu-north-1.amazonaws.com/federation/credentials?"));
    EXPECT_EQ(r.Header("x-amz-sso_bearer_token"), "legacy");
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
  handler_ = [](const HttpRequest& r) -> Result<HttpResponse> {
    EXPECT_EQ(r.url, "http://169.254.170.2/v2/credentials/abc");
    EXPECT_EQ(r.Header("authorization"), "file-token");
    return Answer(200, R"({"AccessKeyId":"ASIAREL","SecretAccessKey":"s","Token":"t"})");
  };
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIAREL");
}

TEST_F(ConfigTest, ContainerCredentials) {
  setenv("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9999/creds", 1);
  setenv("AWS_CONTAINER_AUTHORIZATION_TOKEN", "auth-token", 1);
  handler_ = [](const HttpRequest& r) -> Result<HttpResponse> {
    EXPECT_EQ(r.Header("authorization"), "auth-token");
    return Answer(200, R"({"AccessKeyId":"ASIACONT","SecretAccessKey":"s","Token":"t","Expiration":"2099-01-01T00:00:00Z"})");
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
  handler_ = [](const HttpRequest& r) -> Result<HttpResponse> {
    if (r.method == "PUT") return Answer(200, "imds-token");
    EXPECT_EQ(r.Header("x-aws-ec2-metadata-token"), "imds-token");
    if (r.url.ends_with("/security-credentials/")) return Answer(200, "my-role");
    return Answer(200, R"({"Code":"Success","AccessKeyId":"ASIAIMDS","SecretAccessKey":"s","Token":"t"})");
  };
  auto c = Creds();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->access_key_id, "ASIAIMDS");
  handler_ = [](const HttpRequest&) -> Result<HttpResponse> { return Fail("connection refused"); };
  auto none = Creds();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoCredentials)) << none.error().Text();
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

  Write(".aws/config", "[default]\nservices = local\nendpoint_url = http://profile:1\n"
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
