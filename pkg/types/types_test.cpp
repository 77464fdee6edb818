#include "pkg/types/types.h"

#include <gtest/gtest.h>

namespace vx::types {
namespace {

TEST(Records, RequiredAlwaysWrittenOptionalOnlyWhenSet) {
  EXPECT_EQ(Encode(Worker{}),
            R"({"id":"","name":"","hostname":"","postgresDatabases":null,"kubernetesClusters":null})");
  Worker w;
  w.postgresDatabases.MarkEmpty();
  w.kubernetesClusters = {"a", "b"};
  EXPECT_EQ(Encode(w), R"({"id":"","name":"","hostname":"","postgresDatabases":[],"kubernetesClusters":["a","b"]})");
  AWSIDCCreateAccessRequestEntitlement e{"1", "Admin", std::nullopt};
  EXPECT_EQ(Encode(e), R"({"accountId":"1","permissionSetName":"Admin"})");
  CreateAwsidcRequestRequest r;
  r.entitlements = {e};
  EXPECT_EQ(Encode(r), R"({"entitlements":[{"accountId":"1","permissionSetName":"Admin"}]})");
  r.requirements = AWSIDCRequestRequirements{"why"};
  EXPECT_EQ(Encode(r),
            R"({"entitlements":[{"accountId":"1","permissionSetName":"Admin"}],"requirements":{"reason":"why"}})");
}

TEST(Records, DecodeIgnoresUnknownAndKeepsNullLists) {
  auto w = Decode<ListWorkersResponse>(
      R"({"workers":[{"id":"w1","name":"n","hostname":"h","postgresDatabases":null,"kubernetesClusters":[],"extra":1}],"more":true})");
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_EQ(w->workers.size(), 1u);
  EXPECT_TRUE(w->workers[0].postgresDatabases.IsNull());
  EXPECT_FALSE(w->workers[0].kubernetesClusters.IsNull());
  EXPECT_EQ(w->workers[0].hostname, "h");

  auto missing = Decode<Organization>(R"({"id":"1"})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->slug, "");

  auto bad = Decode<Organization>(R"({"id":1})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "decoding JSON: field \"id\": expected a string");
  auto garbage = Decode<CreateServiceAccountResponse>(R"({"token":"sekrit)");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().Text().find("sekrit"), std::string::npos) << garbage.error().Text();
}

TEST(Records, DecodeErrorsNameThePathOfTheField) {
  struct Case {
    const char* json;
    const char* want;
  };
  for (const auto& c : {
           Case{R"({"workers":[{"id":"a"},{"hostname":5}]})",
                "decoding JSON: field \"workers[1].hostname\": expected a string"},
           Case{R"({"workers":[{"postgresDatabases":["a",7]}]})",
                "decoding JSON: field \"workers[0].postgresDatabases[1]\": expected a string"},
           Case{R"({"workers":{}})", "decoding JSON: field \"workers\": expected an array"},
           Case{R"({"workers":[3]})", "decoding JSON: field \"workers[0]\": expected an object"},
           Case{R"([])", "decoding JSON: expected an object"},
       }) {
    auto r = Decode<ListWorkersResponse>(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  auto opt = Decode<AWSIDCAccessRequest>(R"({"requestEntitlements":[{"reviewer":{"email":false}}]})");
  ASSERT_FALSE(opt);
  EXPECT_EQ(opt.error().Text(), "decoding JSON: field \"requestEntitlements[0].reviewer.email\": expected a string");
}

TEST(Records, EncodeReplacesInvalidUTF8) {
  EXPECT_EQ(Encode(CreateServiceAccountRequest{"a\xff"}), "{\"name\":\"a\xef\xbf\xbd\"}");
}

TEST(Records, NestedGraph) {
  auto g =
      Decode<ListAwsIdcOrgGraphsRequestResponse>(R"({"organizations":[{"id":"o","name":"Org","ssoRegion":"us-east-1",
    "ssoStartURL":"https://x","rootOU":{"id":"r","name":"Root","arn":"a","accounts":[{"id":"1","name":"prod","arn":"a",
    "permissionSets":[{"arn":"p","name":"Admin","description":"","path":"/","request":{"durationSeconds":3600,"id":"e",
    "requestId":"q","status":"active","startedAt":"2025-01-01T00:00:00Z"}}]}],"childOrganizationalUnits":[]}}]})");
  ASSERT_TRUE(g) << g.error().Text();
  const auto& ps = g->organizations.at(0).rootOU.accounts.at(0).permissionSets.at(0);
  ASSERT_TRUE(ps.request);
  EXPECT_EQ(ps.request->durationSeconds, 3600);
  EXPECT_EQ(ps.request->startedAt.value_or(""), "2025-01-01T00:00:00Z");
  EXPECT_FALSE(ps.isPersistent);
}

}  // namespace
}  // namespace vx::types
