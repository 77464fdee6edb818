#include <gtest/gtest.h>

#include "oss/registry/providerregistrysdk/client.h"
#include "pesk/clierr/clierr.h"

namespace vx::oss::registry {
namespace {

TEST(ParseProvider, Table) {
  struct Case {
    const char* in;
    bool ok;
    Provider want;
  } cases[] = {
      {"example/aws@1.2.3", true, {"example", "aws", "1.2.3"}},
      {"x/a/b@1", true, {"a", "b", "1"}},
      {"velmora/aws-sso@v0.4.0", true, {"velmora", "aws-sso", "v0.4.0"}},
      {"  pre fix/pub_1/na-me@1.0 tail", true, {"pub_1", "na-me", "1.0 tail"}},
      {"a/b@", false, {}},
      {"a/@1", false, {}},
      {"/b@1", false, {}},
      {"ab@1", false, {}},
      {"", false, {}},
      {"a/b@1\nmore", true, {"a", "b", "1"}},
  };
  for (const auto& c : cases) {
    auto p = ParseProvider(c.in);
    ASSERT_EQ(bool(p), c.ok) << c.in;
    if (c.ok) EXPECT_EQ(*p, c.want) << c.in;
    else EXPECT_EQ(p.error().Text(), std::string("invalid provider format: ") + c.in);
  }
  EXPECT_EQ((Provider{"p", "n", "v"}).String(), "p/n@v");
}

// A scripted registry.
class Scripted : public http::Doer {
 public:
  Result<http::Response> Do(const Context&, http::Request req) override {
    urls.push_back(req.url);
    return answer;
  }
  http::Response answer;
  std::vector<std::string> urls;
};

http::Response JSONAnswer(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.headers.Set("Content-Type", "application/json; charset=utf-8");
  r.body = std::move(body);
  return r;
}

TEST(RegistryClient, BasePathPrefixIsKeptAndWithDevIsFalse) {
  auto s = std::make_shared<Scripted>();
  s->answer = JSONAnswer(200, R"({"providers":[],"next":null})");
  Client c("https://registry.example/api", std::make_shared<ErrorHandlingClient>(s));
  auto list = c.ListAllProviders(Context::Background(), false);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(s->urls.size(), 1u);
  EXPECT_EQ(s->urls[0], "https://registry.example/api/v1alpha1/providers?withDev=false");
}

TEST(RegistryClient, ErrorAnswersCarryCodeAndBody) {
  auto s = std::make_shared<Scripted>();
  s->answer = JSONAnswer(500, R"({"error":"boom"})");
  Client c("https://registry.example/", std::make_shared<ErrorHandlingClient>(s));
  auto p = c.GetProvider(Context::Background(), "pub lisher", "n", "1.0");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), R"(the Provider Registry returned an error (code 500): {"error":"boom"})");
  EXPECT_EQ(s->urls[0], "https://registry.example/v1alpha1/providers/pub%20lisher/n/1.0");
}

TEST(RegistryClient, NonJSONAnswerIsNoRecord) {
  auto s = std::make_shared<Scripted>();
  s->answer.status = 200;
  s->answer.body = "hello";
  Client c("https://registry.example/", std::make_shared<ErrorHandlingClient>(s));
  EXPECT_FALSE(c.GetProvider(Context::Background(), "a", "b", "c"));
}

ProviderDetail Version(const char* v) {
  ProviderDetail d;
  d.publisher = "example";
  d.name = "aws";
  d.version = v;
  return d;
}

TEST(ProviderVersions, TextOrderHighestFirst) {
  std::vector<ProviderDetail> v{Version("0.9.0"), Version("0.10.0"), Version("1.0.0")};
  SortVersionsDescending(v);
  EXPECT_EQ(v[0].version, "1.0.0");
  EXPECT_EQ(v[1].version, "0.9.0");
  EXPECT_EQ(v[2].version, "0.10.0");
}

TEST(ProviderVersions, PromptOffersGroupsThenSortedVersions) {
  auto s = std::make_shared<Scripted>();
  s->answer = JSONAnswer(200, R"({"providers":[
      {"publisher":"example","name":"aws","version":"0.9.0"},
      {"publisher":"other","name":"okta","version":"1.0.0"},
      {"publisher":"example","name":"aws","version":"0.10.0"},
      {"publisher":"example","name":"aws","version":"1.0.0"}]})");
  Client c("https://r/", std::make_shared<ErrorHandlingClient>(s));
  std::vector<std::pair<std::string, std::vector<std::string>>> asked;
  std::optional<std::string> version_default;
  SelectFunc select = [&](const std::string& m, const std::vector<std::string>& o,
                          const std::optional<std::string>& d) -> Result<std::string> {
    asked.emplace_back(m, o);
    if (m == "Select a Provider") return std::string("example/aws");
    version_default = d;
    return std::string("0.9.0");
  };
  auto p = PromptForProviderVersion(Context::Background(), c, select);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->version, "0.9.0");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].second, (std::vector<std::string>{"example/aws", "other/okta"}));
  EXPECT_EQ(asked[1].first, "Select the version of the Provider");
  EXPECT_EQ(asked[1].second, (std::vector<std::string>{"1.0.0", "0.9.0", "0.10.0"}));
  EXPECT_EQ(version_default, "1.0.0");
}

TEST(TargetKind, NoneOneOrChoice) {
  int asked = 0;
  SelectFunc select = [&](const std::string&, const std::vector<std::string>& o,
                          const std::optional<std::string>&) -> Result<std::string> {
    ++asked;
    return o.back();
  };
  ProviderDetail p;
  auto none = PromptForTargetKind(p, select);
  ASSERT_FALSE(none);
  EXPECT_NE(pesk::clierr::AsErr(none.error()), nullptr);
  EXPECT_EQ(none.error().Text(),
            "This Provider doesn't grant access to anything. This is a problem with the Provider and should be "
            "reported to the Provider developers.");
  p.schema.targets = std::map<std::string, Target>{{"Account", {}}};
  EXPECT_EQ(*PromptForTargetKind(p, select), "Account");
  EXPECT_EQ(asked, 0);
  (*p.schema.targets)["Group"] = {};
  EXPECT_EQ(*PromptForTargetKind(p, select), "Group");
  EXPECT_EQ(asked, 1);
}

TEST(Records, DescribeResponseAndCompactSchema) {
  auto d = DecodeDescribeResponse(nlohmann::json::parse(R"({
      "provider":{"publisher":"p","name":"n","version":"1"},"config":{"a":"b"},"healthy":true,
      "diagnostics":[{"level":"INFO","msg":"ok"}],
      "schema":{"targets":{"Account":{"type":"object","properties":{
                   "id":{"resource":"r","type":"string","title":"ID","extra":1}}}},"$schema":"s","$id":"i",
                "meta":{"framework":"0.1","unknown":true},"provider":{"version":"1","name":"n","publisher":"p"},
                "resources":{"types":{"b":1,"a":2},"loaders":{"z":{"title":"Z","x":0},"a":{"title":"A"}}},
                "config":{"token":{"secret":true,"type":"string","description":"d"},"api_url":{"type":"string",
                          "secret":false}},"notInTheSchema":{"a":1}}})"));
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_TRUE(d->healthy);
  EXPECT_EQ(d->provider.String(), "p/n@1");
  ASSERT_EQ(d->diagnostics.size(), 1u);
  EXPECT_TRUE(d->schema.config->at("token").secret);
  // Nested records in their field order, maps sorted, unknown keys left out.
  EXPECT_EQ(
      d->schema.CompactJSON(),
      R"({"$id":"i","$schema":"s","config":{"api_url":{"type":"string"},)"
      R"("token":{"type":"string","description":"d","secret":true}},"meta":{"framework":"0.1"},)"
      R"("provider":{"publisher":"p","name":"n","version":"1"},)"
      R"("resources":{"loaders":{"a":{"title":"A"},"z":{"title":"Z"}},"types":{"a":2,"b":1}},)"
      R"("targets":{"Account":{"type":"object","properties":{"id":{"type":"string","title":"ID","resource":"r"}}}}})");
  EXPECT_FALSE(DecodeDescribeResponse(nlohmann::json::parse(R"({"healthy":"yes"})")));
}

TEST(Records, DecodingErrorsNameTheField) {
  struct Case {
    const char* body;
    const char* want;
  };
  for (const auto& c : {
           Case{R"([])", "expected an object"},
           Case{R"({"providers":{}})", "providers: expected an array"},
           Case{R"({"next":5})", "next: expected a string"},
           Case{R"({"providers":[{},{"publisher":1}]})", "providers[1].publisher: expected a string"},
           Case{R"({"providers":[{"schema":[]}]})", "providers[0].schema: expected an object"},
           Case{R"({"providers":[{"schema":{"config":{"a":{"type":3}}}}]})",
                "providers[0].schema.config.a.type: expected a string"},
           Case{R"({"providers":[{"schema":{"config":{"a":{"secret":"x"}}}}]})",
                "providers[0].schema.config.a.secret: expected a boolean"},
           Case{R"({"providers":[{"schema":{"targets":[]}}]})", "providers[0].schema.targets: expected an object"},
       }) {
    auto r = DecodeListProviders(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().Text(), c.want) << c.body;
  }
  auto garbage = DecodeProviderDetail(R"({"publisher":"sekrit)");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().Text().find("sekrit"), std::string::npos) << garbage.error().Text();
  EXPECT_EQ(DecodeProviderDetail("3").error().Text(), "provider: expected an object");
  EXPECT_EQ(DecodeDescribeResponse(nlohmann::json::parse(R"({"diagnostics":[{"level":1}]})")).error().Text(),
            "diagnostics[0].level: expected a string");
}

// The parts of a schema the program does not use are printed as far as
// they have their shape; a value of another type prints as empty.
TEST(Records, CompactSchemaOfOddlyShapedParts) {
  auto d = DecodeProviderDetail(R"({"schema":{"$id":4,"meta":[],"provider":"x","resources":{"loaders":{"a":5}},
      "targets":{"A":3,"B":{"type":4,"properties":[]},"C":{"properties":{"q":{"title":4,"resource":"r"}}}}}})");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->schema.Kinds(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(d->schema.CompactJSON(),
            R"({"$id":"","$schema":"","meta":{},"provider":{"publisher":"","name":"","version":""},)"
            R"("resources":{"loaders":{"a":{"title":""}}},"targets":{"A":{"type":"","properties":{}},)"
            R"("B":{"type":"","properties":{}},"C":{"type":"","properties":{"q":{"type":"","resource":"r"}}}}})");
}

}  // namespace
}  // namespace vx::oss::registry
