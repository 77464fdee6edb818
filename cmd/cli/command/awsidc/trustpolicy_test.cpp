#include "cmd/cli/command/awsidc/trustpolicy.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "lib/aws/client.h"

namespace vx::cmd::awsidc {
namespace {

namespace cf = vx::aws::cloudformation;

// Answers DescribeStacks from a list of results, one per call.
struct StacksAPI : stackdeploy::cfn::API {
  std::vector<Result<cf::DescribeStacksOutput>> answers;
  int calls = 0;
  Result<cf::DescribeStacksOutput> DescribeStacks(const Context&, const cf::DescribeStacksInput& in) override {
    EXPECT_EQ(in.StackName, "velmora-cloud-awsidc-trustpolicy-stack");
    return answers.at(calls++);
  }
  Result<cf::DescribeStackResourcesOutput> DescribeStackResources(const Context&,
                                                                  const cf::DescribeStackResourcesInput&) override {
    return Fail("unused");
  }
  Result<cf::CreateChangeSetOutput> CreateChangeSet(const Context&, const cf::CreateChangeSetInput&) override {
    return Fail("unused");
  }
  Result<cf::DescribeChangeSetOutput> DescribeChangeSet(const Context&, const cf::DescribeChangeSetInput&) override {
    return Fail("unused");
  }
  Result<cf::ExecuteChangeSetOutput> ExecuteChangeSet(const Context&, const cf::ExecuteChangeSetInput&) override {
    return Fail("unused");
  }
  Result<cf::DeleteStackOutput> DeleteStack(const Context&, const cf::DeleteStackInput&) override {
    return Fail("unused");
  }
};

Error NotFound() {
  aws::ApiError e;
  e.code = "ValidationError";
  e.message = "Stack with id velmora-cloud-awsidc-trustpolicy-stack does not exist";
  e.operation = "DescribeStacks";
  e.service = "CloudFormation";
  return aws::MakeApiError(e);
}

TEST(TrustPolicy, StackNameSuffix) {
  aws::Config cfg;
  cfg.region = "eu-west-1";
  EXPECT_EQ(NewTrustPolicyCloudformation("1", "o", {}, cfg).StackName, "velmora-cloud-awsidc-trustpolicy-stack");
  EXPECT_EQ(NewTrustPolicyCloudformation("1", "o", {WithStackNameSuffix("-dev")}, cfg).StackName,
            "velmora-cloud-awsidc-trustpolicy-stack-dev");
}

TEST(TrustPolicy, RenderedTemplateHasTheRoleAndItsTrust) {
  TrustPolicyCloudformation t;
  t.VelmoraCloudPrincipal = "123456789012";
  t.ExternalID = "org_1";
  auto body = t.getTemplate();
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_NE(body->find("AWS: \"123456789012\""), std::string::npos);
  EXPECT_NE(body->find("sts:ExternalId: \"org_1\""), std::string::npos);
  YAML::Node doc = YAML::Load(*body);
  auto role = doc["Resources"]["VelmoraCloudIDCManagementRole"];
  EXPECT_EQ(role["Type"].as<std::string>(), "AWS::IAM::Role");
  EXPECT_FALSE(role["Properties"]["RoleName"]);
  auto stmt = role["Properties"]["AssumeRolePolicyDocument"]["Statement"][0];
  EXPECT_EQ(stmt["Principal"]["AWS"].as<std::string>(), "123456789012");
  EXPECT_EQ(stmt["Condition"]["StringEquals"]["sts:ExternalId"].as<std::string>(), "org_1");
  auto policy = role["Properties"]["Policies"][0]["PolicyDocument"]["Statement"];
  EXPECT_EQ(policy[0]["Action"].size() + policy[1]["Action"].size(), 23u);
  EXPECT_EQ(policy[1]["Sid"].as<std::string>(), "ManageAccountAssignments");
  EXPECT_EQ(doc["Outputs"]["RoleARN"]["Value"]["Fn::GetAtt"][0].as<std::string>(), "VelmoraCloudIDCManagementRole");
  EXPECT_FALSE(doc["AWSTemplateFormatVersion"]);

  t.ExternalID = "";
  body = t.getTemplate();
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("sts:ExternalId: \"\""), std::string::npos);

  t.VelmoraCloudPrincipal = "";
  EXPECT_EQ(t.getTemplate().error().Text(), "velmora principle cannot be empty");
}

// Quotes, backslashes and line breaks stay inside their strings.
TEST(TrustPolicy, ValuesCannotChangeTheTemplateStructure) {
  const std::string hostile[] = {
      "1\"\n            Action: \"*",
      "a\\\"b",
      "x\r\ny: z",
      "tab\there \x01 \u2028 \u0085 end\\",
  };
  for (const auto& v : hostile) {
    TrustPolicyCloudformation t;
    t.VelmoraCloudPrincipal = v;
    t.ExternalID = v;
    auto body = t.getTemplate();
    ASSERT_TRUE(body);
    YAML::Node doc = YAML::Load(*body);
    auto stmt =
        doc["Resources"]["VelmoraCloudIDCManagementRole"]["Properties"]["AssumeRolePolicyDocument"]["Statement"];
    ASSERT_EQ(stmt.size(), 1u) << *body;
    EXPECT_EQ(stmt[0]["Principal"]["AWS"].as<std::string>(), v);
    EXPECT_EQ(stmt[0]["Condition"]["StringEquals"]["sts:ExternalId"].as<std::string>(), v);
    EXPECT_EQ(stmt[0]["Action"].as<std::string>(), "sts:AssumeRole");
  }
}

TEST(TrustPolicy, MissingKeyIsAnError) {
  auto r = RenderTemplate("cloudformation_template", "a: \"{{ .VelmoraPrinciple }}\"\nb: \"{{ .Other }}\"\n",
                          {{"VelmoraPrinciple", "1"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("map has no entry for key \"Other\""), std::string::npos) << r.error().Text();
  EXPECT_NE(r.error().Text().find("cloudformation_template:2:"), std::string::npos) << r.error().Text();
}

TEST(TrustPolicy, GetRoleARN) {
  struct Case {
    std::string name;
    std::vector<Result<cf::DescribeStacksOutput>> answers;
    std::string want;  // ARN, or "error: <text>"
    int calls;
    size_t sleeps;
  };
  cf::Stack with_output;
  with_output.Outputs = {{.OutputKey = "Other", .OutputValue = "x"},
                         {.OutputKey = "RoleARN", .OutputValue = "arn:role"}};
  cf::Stack without_output;
  const std::string not_deployed =
      "error: Velmora Cloud Trust Policy IAM Role stack has not yet been deployed in this account and region";
  std::vector<Case> cases = {
      {"found", {cf::DescribeStacksOutput{.Stacks = {with_output}}}, "arn:role", 1, 0},
      {"found on retry", {Fail(NotFound()), cf::DescribeStacksOutput{.Stacks = {with_output}}}, "arn:role", 2, 1},
      {"never deployed", {Fail(NotFound()), Fail(NotFound())}, not_deployed, 2, 1},
      {"other error", {Fail(Error("connection refused"))}, "error: connection refused", 1, 0},
      {"two stacks",
       {cf::DescribeStacksOutput{.Stacks = {with_output, with_output}}},
       "error: expected 1 stack but got 2",
       1,
       0},
      {"no output",
       {cf::DescribeStacksOutput{.Stacks = {without_output}}},
       "error: cloudformation describe stack output didn't return RoleARN",
       1,
       0},
  };
  for (auto& c : cases) {
    auto api = std::make_shared<StacksAPI>();
    api->answers = c.answers;
    FakeClock clock;
    TrustPolicyCloudformation t;
    t.StackName = "velmora-cloud-awsidc-trustpolicy-stack";
    t.CfnClient = api;
    t.clock = &clock;
    auto r = t.GetRoleARN(Context::Background());
    EXPECT_EQ(r ? *r : "error: " + r.error().Text(), c.want) << c.name;
    EXPECT_EQ(api->calls, c.calls) << c.name;
    ASSERT_EQ(clock.Sleeps().size(), c.sleeps) << c.name;
    if (c.sleeps) {
      EXPECT_EQ(clock.Sleeps()[0], std::chrono::seconds(1));
    }
  }
}

}  // namespace
}  // namespace vx::cmd::awsidc
