#include "cmd/cli/command/awsidc/access/access.h"

#include <gtest/gtest.h>

namespace vx::cmd::awsidc::access {
namespace {

using types::AWSIDCOrgGraphRequestAccount;
using types::AWSIDCOrgGraphRequestOrganizationalUnit;

AWSIDCOrgGraphRequestAccount Account(std::string name, std::string id) {
  AWSIDCOrgGraphRequestAccount a;
  a.name = std::move(name);
  a.id = std::move(id);
  return a;
}

AWSIDCOrgGraphRequestOrganizationalUnit Unit(std::string name, std::vector<AWSIDCOrgGraphRequestAccount> accounts,
                                             std::vector<AWSIDCOrgGraphRequestOrganizationalUnit> children = {}) {
  AWSIDCOrgGraphRequestOrganizationalUnit u;
  u.name = std::move(name);
  u.accounts.assign(accounts.begin(), accounts.end());
  u.childOrganizationalUnits.assign(children.begin(), children.end());
  return u;
}

TEST(ProcessOU, DepthFirstOwnAccountsFirst) {
  auto root = Unit("root", {Account("r1", "1"), Account("r2", "2")},
                   {Unit("c1", {Account("c1a", "3")}, {Unit("g1", {Account("g1a", "4"), Account("g1b", "5")})}),
                    Unit("c2", {Account("c2a", "6")}, {Unit("g2", {Account("g2a", "7")})})});
  auto flat = processOU(root.accounts, root.arn, root.childOrganizationalUnits, root.id, root.name);
  std::vector<std::string> names;
  for (const auto& a : flat) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"r1", "r2", "c1a", "g1a", "g1b", "c2a", "g2a"}));
  EXPECT_TRUE(processOU({}, "", {Unit("empty", {})}, "", "").empty());
}

TEST(FormatAccounts, LabelsLineUp) {
  auto [byLabel, labels] = formatAccounts({Account("prod", "111111111111"), Account("development", "222222222222")});
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0], "prod        (111111111111)");
  EXPECT_EQ(labels[1], "development (222222222222)");
  EXPECT_EQ(byLabel.at(labels[1]).id, "222222222222");

  // Width in bytes, fill in characters: one extra space per extra byte.
  auto [m2, l2] = formatAccounts({Account("é", "1"), Account("ab", "2")});
  EXPECT_EQ(l2[0], "é  (1)");
  EXPECT_EQ(l2[1], "ab (2)");

  auto [m3, l3] = formatAccounts({Account("same", "1"), Account("same", "1")});
  EXPECT_EQ(l3.size(), 2u);
  EXPECT_EQ(m3.size(), 1u);
  EXPECT_TRUE(formatAccounts({}).second.empty());
}

TEST(SignIn, CommandLine) {
  types::AWSIDCOrgGraphRequestOrganization org;
  org.ssoStartURL = "https://d-1.awsapps.com/start";
  org.ssoRegion = "eu-west-1";
  EXPECT_EQ(SignInCommand(org, "123", "Admin"),
            "kesto --sso --sso-start-url https://d-1.awsapps.com/start --sso-region eu-west-1 --account-id 123 "
            "--role-name Admin");
}

TEST(Durations, UnitLetters) {
  EXPECT_EQ(FormatDuration(std::chrono::seconds(3600)), "1h0m0s");
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(3552500)), "59m12.5s");
  EXPECT_EQ(FormatDuration(-std::chrono::seconds(5)), "-5s");
}

TEST(Polling, NineAttemptsOverSixtySeconds) {
  FakeClock clock;
  const auto start = clock.Now();
  std::vector<long> at;
  auto r = PollUntilSettled(Context::Background(), clock, [&](const Context&) -> Result<std::string> {
    at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - start).count());
    return std::string("provisioning");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "still provisioning");
  EXPECT_EQ(at, (std::vector<long>{0, 1, 3, 6, 11, 19, 32, 53, 60}));
}

TEST(Polling, EndsAtTheFirstOtherStatusOrError) {
  struct Case {
    std::vector<std::string> answers;  // "!" fails the call
    std::string want;
    size_t calls;
  } cases[] = {
      {{"provisioning", "active"}, "active", 2},
      {{"provisioning", "provisioning", "failed"}, "failed", 3},
      {{"pending_approval"}, "pending_approval", 1},
      {{"provisioning", "!"}, "error: lookup failed", 2},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    size_t calls = 0;
    auto r = PollUntilSettled(Context::Background(), clock, [&](const Context&) -> Result<std::string> {
      const auto& a = c.answers.at(calls++);
      if (a == "!") return Fail("lookup failed");
      return a;
    });
    EXPECT_EQ(r ? *r : "error: " + r.error().Text(), c.want);
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace vx::cmd::awsidc::access
