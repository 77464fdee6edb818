// The stack deployer against a scripted CloudFormation: change sets, the
// listing, the status text, the live block and the reports.
#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "lib/aws/client.h"
#include "stackdeploy/cfn/cfn.h"
#include "stackdeploy/console/console.h"
#include "stackdeploy/console/spinner/spinner.h"
#include "stackdeploy/deployer/deployer.h"
#include "stackdeploy/ui/ui.h"

namespace vx::stackdeploy {
namespace {

namespace cf = vx::aws::cloudformation;

Error ApiErr(std::string op, std::string code, std::string msg) {
  aws::ApiError e;
  e.service = "CloudFormation";
  e.operation = std::move(op);
  e.code = std::move(code);
  e.message = std::move(msg);
  e.status = 400;
  return aws::MakeApiError(e);
}
Error ValidationError(const std::string& msg) { return ApiErr("DescribeStacks", "ValidationError", msg); }

// A scripted CloudFormation: stacks answer from queues of states (the last
// one repeats), change sets from a map, every call is recorded.
struct FakeAPI : cfn::API {
  std::vector<std::string> calls;
  std::map<std::string, std::deque<cf::Stack>> stacks;  // by name or ID
  std::map<std::string, std::vector<cf::StackResource>> resources;
  std::map<std::string, cf::DescribeChangeSetOutput> change_sets;  // by name or ARN
  std::deque<std::string> change_set_statuses = {"CREATE_COMPLETE"};
  std::string change_set_reason;
  std::vector<cf::CreateChangeSetInput> created;
  std::vector<cf::DescribeChangeSetInput> described;
  // Stacks that DeleteStack removes from name lookups.
  std::set<std::string> deleted_names;

  Result<cf::DescribeStacksOutput> DescribeStacks(const Context&, const cf::DescribeStacksInput& in) override {
    calls.push_back("DescribeStacks " + in.StackName);
    if (deleted_names.count(in.StackName))
      return Fail(ValidationError("Stack with id " + in.StackName + " does not exist"));
    auto it = stacks.find(in.StackName);
    if (it == stacks.end())
      for (it = stacks.begin(); it != stacks.end(); ++it)
        if (!it->second.empty() && it->second.front().StackId == in.StackName) break;
    if (it == stacks.end() || it->second.empty())
      return Fail(ValidationError("Stack with id " + in.StackName + " does not exist"));
    cf::Stack s = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return cf::DescribeStacksOutput{.Stacks = {s}};
  }
  Result<cf::DescribeStackResourcesOutput> DescribeStackResources(const Context&,
                                                                  const cf::DescribeStackResourcesInput& in) override {
    calls.push_back("DescribeStackResources " + in.StackName);
    return cf::DescribeStackResourcesOutput{.StackResources = resources[in.StackName]};
  }
  Result<cf::CreateChangeSetOutput> CreateChangeSet(const Context&, const cf::CreateChangeSetInput& in) override {
    calls.push_back("CreateChangeSet " + in.ChangeSetType);
    created.push_back(in);
    return cf::CreateChangeSetOutput{.Id = "arn:cs/" + in.ChangeSetName};
  }
  Result<cf::DescribeChangeSetOutput> DescribeChangeSet(const Context&, const cf::DescribeChangeSetInput& in) override {
    calls.push_back("DescribeChangeSet " + in.ChangeSetName);
    described.push_back(in);
    if (auto it = change_sets.find(in.ChangeSetName); it != change_sets.end()) return it->second;
    if (!created.empty() && in.ChangeSetName == created.back().ChangeSetName) {
      cf::DescribeChangeSetOutput out;
      out.StackName = in.StackName;
      out.Status = change_set_statuses.front();
      if (change_set_statuses.size() > 1) change_set_statuses.pop_front();
      out.StatusReason = change_set_reason;
      if (auto l = change_sets.find("*listing*"); l != change_sets.end()) out.Changes = l->second.Changes;
      return out;
    }
    return Fail(
        ApiErr("DescribeChangeSet", "ChangeSetNotFound", "ChangeSet [" + in.ChangeSetName + "] does not exist"));
  }
  Result<cf::ExecuteChangeSetOutput> ExecuteChangeSet(const Context&, const cf::ExecuteChangeSetInput& in) override {
    calls.push_back("ExecuteChangeSet " + in.ChangeSetName);
    return cf::ExecuteChangeSetOutput{};
  }
  Result<cf::DeleteStackOutput> DeleteStack(const Context&, const cf::DeleteStackInput& in) override {
    calls.push_back("DeleteStack " + in.StackName + (in.RoleARN.empty() ? "" : " role=" + in.RoleARN));
    return cf::DeleteStackOutput{.RequestId = "req-1"};
  }

  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }
};

cf::Stack Stack(std::string name, std::string status, std::string id = "") {
  cf::Stack s;
  s.StackName = std::move(name);
  s.StackStatus = std::move(status);
  s.StackId = id.empty() ? "arn:aws:cloudformation:eu-west-1:1:stack/" + s.StackName + "/1" : id;
  return s;
}

cf::Change Change(std::string action, std::string type, std::string id, std::string nested = "") {
  cf::Change c;
  c.Type = "Resource";
  c.ResourceChange.Action = std::move(action);
  c.ResourceChange.ResourceType = std::move(type);
  c.ResourceChange.LogicalResourceId = std::move(id);
  c.ResourceChange.ChangeSetId = std::move(nested);
  return c;
}

std::string StripSgr(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;?]+m"), ""); }

// Console state for one test, restored afterwards; output captured.
struct ConsoleFixture : ::testing::Test {
  std::string out;
  console::State saved = console::CurrentState();
  void UseConsole(bool console, int width = 80) {
    console::SetStateForTest(
        {.is_console = console, .ansi = console, .colour = console, .width = width, .out = [this](std::string_view s) {
           out += s;
         }});
  }
  void SetUp() override { UseConsole(false, 0); }
  void TearDown() override { console::SetStateForTest(saved); }
};

struct Harness {
  std::shared_ptr<FakeAPI> api = std::make_shared<FakeAPI>();
  FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))};
  std::vector<std::string> questions;
  bool answer = true;
  deployer::Deployer Make() {
    return deployer::Deployer(api, {.cfn = {.clock = &clock, .poll_interval = std::chrono::seconds(2)},
                                    .confirm = [this](const std::string& q) -> Result<bool> {
                                      questions.push_back(q);
                                      return answer;
                                    }});
  }
  ui::UI UI() { return ui::UI(cfn::Cfn(api, {.clock = &clock})); }
};

TEST(TemplateURL, BodiesAndLinks) {
  struct Case {
    std::string text;
    bool url;
  } cases[] = {
      {"Resources:\n  Role:\n    Type: AWS::IAM::Role\n", false},
      {"{\"Resources\": {}}", false},
      {"Resources: {}", true},  // a scheme and an opaque part
      {"https://bucket.s3.amazonaws.com/templates/app.yaml", true},
      {"templates/app.yaml", true},
      {"noColonAtAll", true},
      {"https://host:port/x", false},
      {"https://h/a%zz", false},
      {":x", false},
      {"https://my host/app.yaml", false},  // a space is no host character
      {"https://a b@host/app.yaml", false},
      {"https://user:pw@host:8443/app.yaml", true},
  };
  for (const auto& c : cases) EXPECT_EQ(cfn::IsTemplateURL(c.text), c.url) << c.text;
}

TEST(TemplateURL, SentAsTheParserWritesItBack) {
  struct Case {
    std::string text, sent;
  } cases[] = {
      {"https://bucket.s3.amazonaws.com/templates/app.yaml", "https://bucket.s3.amazonaws.com/templates/app.yaml"},
      {"HTTPS://Bucket.example/a.yaml?versionId=3#top", "https://Bucket.example/a.yaml?versionId=3#top"},
      {"https://h/my template.yaml", "https://h/my%20template.yaml"},
      {"https://h/a%41 b", "https://h/aA%20b"},
      {"https://h/a%41b", "https://h/a%41b"},
      {"https://h/x#", "https://h/x"},
      {"https://h/x?", "https://h/x?"},
      {"Resources: {}", "resources: {}"},
      {"templates/app.yaml", "templates/app.yaml"},
      {"https://u%20v:p@h/", "https://u%20v:p@h/"},
      {"https://b%C3%BCcher.example/", "https://b%C3%BCcher.example/"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(cfn::IsTemplateURL(c.text)) << c.text;
    EXPECT_EQ(cfn::SerializeTemplateURL(c.text), c.sent) << c.text;
  }
}

TEST_F(ConsoleFixture, CountLines) {
  UseConsole(true, 80);
  EXPECT_EQ(console::CountLines(""), 0);
  EXPECT_EQ(console::CountLines("a\n"), 2);
  EXPECT_EQ(console::CountLines(std::string(250, 'x')), 4);
  EXPECT_EQ(console::CountLines(std::string(80, 'x')), 1);
  EXPECT_EQ(console::CountLines("\x1b[33m" + std::string(80, 'x') + "\x1b[0m"), 1);
  EXPECT_EQ(console::CountLines("\x1b[0m"), 0);
  EXPECT_EQ(console::CountLines("\u02D9\u00B7. 1s"), 1);
  EXPECT_EQ(console::CountLines("a\n\nb"), 3);
  UseConsole(true, 0);
  EXPECT_EQ(console::CountLines("anything\n"), 0);
  UseConsole(false, 0);
  EXPECT_EQ(console::CountLines("anything\n"), 0);
}

TEST_F(ConsoleFixture, ClearingAndColoursOnlyOnAConsole) {
  UseConsole(true, 80);
  console::ClearLines(3);
  EXPECT_EQ(out, "\x1b[G\x1b[K\x1b[F\x1b[G\x1b[K\x1b[F\x1b[G\x1b[K");
  EXPECT_EQ(console::Yellow("x"), "\x1b[33mx\x1b[0m");
  EXPECT_EQ(console::Grey("x"), "\x1b[90mx\x1b[0m");
  EXPECT_EQ(ui::ColouriseStatus("DELETE_COMPLETE"), "\x1b[91mDELETE_COMPLETE\x1b[0m");
  EXPECT_EQ(ui::ColouriseStatus("UPDATE_ROLLBACK_COMPLETE"), "\x1b[91mUPDATE_ROLLBACK_COMPLETE\x1b[0m");
  EXPECT_EQ(ui::ColouriseStatus("CREATE_IN_PROGRESS"), "\x1b[34mCREATE_IN_PROGRESS\x1b[0m");
  EXPECT_EQ(ui::ColouriseStatus("CREATE_COMPLETE"), "\x1b[32mCREATE_COMPLETE\x1b[0m");
  EXPECT_EQ(ui::ColouriseStatus("REVIEW_IN_PROGRESS"), "\x1b[39mREVIEW_IN_PROGRESS\x1b[0m");
  out.clear();
  UseConsole(false, 0);
  console::ClearLines(3);
  EXPECT_EQ(out, "");
  EXPECT_EQ(console::Yellow("x"), "x");
}

TEST(Status, CategoriesAndSettling) {
  EXPECT_EQ(ui::mapStatus("DELETE_IN_PROGRESS"), ui::StatusCategory::Failed);
  EXPECT_EQ(ui::mapStatus("UPDATE_ROLLBACK_IN_PROGRESS"), ui::StatusCategory::Failed);
  EXPECT_EQ(ui::mapStatus("UPDATE_COMPLETE_CLEANUP_IN_PROGRESS"), ui::StatusCategory::InProgress);
  EXPECT_EQ(ui::mapStatus("SOMETHING"), ui::StatusCategory::Pending);
  EXPECT_TRUE(ui::StackHasSettled("ROLLBACK_COMPLETE"));
  EXPECT_TRUE(ui::StackHasSettled("DELETE_FAILED"));
  EXPECT_FALSE(ui::StackHasSettled("UPDATE_COMPLETE_CLEANUP_IN_PROGRESS"));
}

TEST(Indent, TrimsAndPrefixesEveryLine) {
  EXPECT_EQ(ui::Indent("  ", "\na\nb\n"), "  a\n  b");
  EXPECT_EQ(ui::Indent("> ", "one"), "> one");
}

TEST(Errorf, ApiMessageOrWrappedCause) {
  Error api = ValidationError("Stack with id x does not exist");
  EXPECT_EQ(ui::Errorf(api, "operation failed").Text(), "operation failed: Stack with id x does not exist");
  Error plain = Error(cfn::ErrStackNotExist);
  Error e = ui::Errorf(plain, "operation failed");
  EXPECT_EQ(e.Text(), "operation failed: stack does not exist");
  EXPECT_TRUE(e.Is(cfn::ErrStackNotExist));
}

TEST(Indicator, LineAndElapsed) {
  EXPECT_EQ(spinner::Elapsed(std::chrono::milliseconds(999)), "0s");
  EXPECT_EQ(spinner::Elapsed(std::chrono::seconds(45)), "45s");
  EXPECT_EQ(spinner::Elapsed(std::chrono::seconds(65)), "1m5s");
  EXPECT_EQ(spinner::Elapsed(std::chrono::seconds(3603)), "1h0m3s");
  // Frames k, k+3, k+5 (mod 4) of "˙", "·", ".", " ".
  EXPECT_EQ(spinner::Line(0, " waiting ", true, std::chrono::seconds(3)), "\u02D9 \u00B7 3s waiting");
  EXPECT_EQ(spinner::Line(1, "waiting", false, {}), "waiting \u00B7\u02D9.");
}

TEST_F(ConsoleFixture, SummaryCountsOfAnUpdate) {
  Harness h;
  h.api->resources["app"] = {
      {.LogicalResourceId = "A", .ResourceType = "AWS::SQS::Queue", .ResourceStatus = "UPDATE_COMPLETE"},
      {.LogicalResourceId = "B", .ResourceType = "AWS::SQS::Queue", .ResourceStatus = "UPDATE_IN_PROGRESS"},
      {.LogicalResourceId = "C", .ResourceType = "AWS::SQS::Queue", .ResourceStatus = "REVIEW_IN_PROGRESS"},
  };
  auto out = h.UI().GetStackOutput(Context::Background(), Stack("app", "UPDATE_IN_PROGRESS"));
  EXPECT_EQ(out.Text, "Stack app: UPDATE_IN_PROGRESS - 1 resource pending, 1 resource in progress");
  EXPECT_TRUE(out.Messages.empty());
  // Settled stacks carry no summary.
  out = h.UI().GetStackOutput(Context::Background(), Stack("app", "UPDATE_COMPLETE"));
  EXPECT_EQ(out.Text, "Stack app: UPDATE_COMPLETE");
}

TEST_F(ConsoleFixture, NestedStacksAndMessages) {
  Harness h;
  cf::Stack parent = Stack("app", "CREATE_IN_PROGRESS");
  parent.ChangeSetId = "arn:cs/app-1";
  cf::DescribeChangeSetOutput cs;
  cs.Changes = {Change("Add", "AWS::CloudFormation::Stack", "Zeta"),
                Change("Add", "AWS::CloudFormation::Stack", "Alpha"), Change("Add", "AWS::SQS::Queue", "Q")};
  h.api->change_sets["arn:cs/app-1"] = cs;
  h.api->resources["app"] = {
      {.LogicalResourceId = "Alpha",
       .PhysicalResourceId = "arn:stack/alpha",
       .ResourceType = "AWS::CloudFormation::Stack",
       .ResourceStatus = "CREATE_IN_PROGRESS"},
      {.LogicalResourceId = "Q",
       .PhysicalResourceId = "https://q",
       .ResourceType = "AWS::SQS::Queue",
       .ResourceStatus = "CREATE_FAILED",
       .ResourceStatusReason = "queue name taken"},
      {.LogicalResourceId = "R",
       .ResourceType = "AWS::SNS::Topic",
       .ResourceStatus = "CREATE_FAILED",
       .ResourceStatusReason = "Resource creation cancelled"},
  };
  h.api->stacks["arn:stack/alpha"] = {Stack("app-Alpha-1", "CREATE_IN_PROGRESS", "arn:stack/alpha")};
  h.api->resources["app-Alpha-1"] = {{.LogicalResourceId = "Fn",
                                      .ResourceType = "AWS::Lambda::Function",
                                      .ResourceStatus = "CREATE_FAILED",
                                      .ResourceStatusReason = "no role"}};
  // Zeta is not created yet: no physical ID, no lookup, still pending.
  h.api->resources["app"].push_back({.LogicalResourceId = "Zeta",
                                     .ResourceType = "AWS::CloudFormation::Stack",
                                     .ResourceStatus = "CREATE_IN_PROGRESS"});
  h.api->stacks[""] = {Stack("unrelated", "CREATE_COMPLETE")};
  auto out = h.UI().GetStackOutput(Context::Background(), parent);
  EXPECT_EQ(h.api->Count("DescribeStacks unrelated"), 0);
  EXPECT_EQ(h.api->Count("DescribeStacks "), 1) << "only the nested stack with an ID";
  EXPECT_EQ(out.Text,
            "Stack app: CREATE_IN_PROGRESS - 2 resources in progress\n"
            "  - Stack app-Alpha-1: CREATE_IN_PROGRESS\n"
            "  - Stack Zeta: PENDING")
      << out.Text;
  ASSERT_EQ(out.Messages.size(), 2u);
  EXPECT_EQ(out.Messages[0], "Alpha/Fn: no role");
  EXPECT_EQ(out.Messages[1], "Q - https://q: queue name taken");
}

TEST_F(ConsoleFixture, ChangeSetListingWithNestedChangeSets) {
  Harness h;
  cf::DescribeChangeSetOutput root;
  root.StackName = "app";
  root.Changes = {Change("Add", "AWS::SQS::Queue", "Queue"),
                  Change("Modify", "AWS::CloudFormation::Stack", "Inner", "arn:cs/inner"),
                  Change("Remove", "AWS::SNS::Topic", "Topic"), Change("Import", "AWS::S3::Bucket", "Bucket"),
                  Change("Add", "AWS::CloudFormation::Stack", "Empty", "arn:cs/empty")};
  cf::DescribeChangeSetOutput inner;
  inner.StackName = "app-Inner-1";
  inner.Changes = {Change("Modify", "AWS::Lambda::Function", "Fn"),
                   Change("Add", "AWS::CloudFormation::Stack", "Deep", "arn:cs/deep")};
  cf::DescribeChangeSetOutput deep;
  deep.StackName = "app-Deep-1";
  deep.Changes = {Change("Add", "AWS::IAM::Role", "Role")};
  cf::DescribeChangeSetOutput empty;
  empty.StackName = "app-Empty-1";
  h.api->change_sets = {{"cs-1", root}, {"arn:cs/inner", inner}, {"arn:cs/deep", deep}, {"arn:cs/empty", empty}};
  auto listing = h.UI().FormatChangeSet(Context::Background(), "app", "cs-1");
  ASSERT_TRUE(listing) << listing.error().Text();
  EXPECT_EQ(*listing,
            "Stack app:\n"
            "  + AWS::SQS::Queue Queue\n"
            "  - AWS::SNS::Topic Topic\n"
            "\n"
            "  > Stack app-Inner-1:\n"
            "    > AWS::Lambda::Function Fn\n"
            "    + Stack app-Deep-1:\n"
            "      + AWS::IAM::Role Role\n"
            "  + Stack app-Empty-1:");
  // Nested change sets are addressed by ARN alone.
  for (const auto& d : h.api->described)
    if (d.ChangeSetName.rfind("arn:", 0) == 0) {
      EXPECT_EQ(d.StackName, "");
    }

  auto missing = h.UI().FormatChangeSet(Context::Background(), "app", "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "error getting changeset 'nope' for stack 'app': ChangeSet [nope] does not exist");
}

TEST_F(ConsoleFixture, CreateThenUpdateChangeSets) {
  Harness h;
  h.api->stacks["app"] = {Stack("app", "CREATE_COMPLETE")};
  h.api->deleted_names.insert("app");  // not there before the first deployment
  h.api->change_set_statuses = {"CREATE_PENDING", "CREATE_IN_PROGRESS", "CREATE_COMPLETE"};
  auto d = h.Make();
  auto res = d.Deploy(Context::Background(), {.Template = "Resources:\n  Q:\n    Type: AWS::SQS::Queue\n",
                                              .Tags = {{"owner", "team"}},
                                              .StackName = "app",
                                              .Confirm = true});
  ASSERT_FALSE(res) << "the stack lookup while waiting fails while the name is unknown";
  ASSERT_EQ(h.api->created.size(), 1u);
  const auto& in = h.api->created[0];
  EXPECT_EQ(in.ChangeSetType, "CREATE");
  EXPECT_EQ(in.ChangeSetName, "app-1700000000");
  EXPECT_EQ(in.TemplateURL, "");
  EXPECT_NE(in.TemplateBody, "");
  EXPECT_EQ(in.IncludeNestedStacks, std::optional<bool>(true));
  EXPECT_EQ(in.Capabilities, (std::vector<std::string>{"CAPABILITY_NAMED_IAM", "CAPABILITY_AUTO_EXPAND"}));
  ASSERT_EQ(in.Tags.size(), 1u);
  EXPECT_EQ(in.Tags[0].Key, "owner");
  // Polled at once and twice more, 2 s apart.
  EXPECT_EQ(h.clock.Sleeps(), (std::vector<Clock::Duration>{std::chrono::seconds(2), std::chrono::seconds(2)}));

  h.api->deleted_names.clear();
  h.api->stacks["app"] = {Stack("app", "ROLLBACK_COMPLETE"), Stack("app", "UPDATE_IN_PROGRESS"),
                          Stack("app", "UPDATE_COMPLETE")};
  h.api->change_set_statuses = {"CREATE_COMPLETE"};
  res = d.Deploy(Context::Background(), {.Template = "https://bucket.s3.amazonaws.com/app.yaml",
                                         .StackName = "app",
                                         .RoleARN = "arn:aws:iam::1:role/cfn",
                                         .Confirm = true});
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->FinalStatus, "UPDATE_COMPLETE");
  EXPECT_EQ(h.api->created[1].ChangeSetType, "UPDATE");
  EXPECT_EQ(h.api->created[1].TemplateURL, "https://bucket.s3.amazonaws.com/app.yaml");
  EXPECT_EQ(h.api->created[1].RoleARN, "arn:aws:iam::1:role/cfn");
  EXPECT_TRUE(h.questions.empty());
}

TEST_F(ConsoleFixture, NoChangesIsSkippedWithoutListingOrExecuting) {
  Harness h;
  h.api->stacks["app"] = {Stack("app", "UPDATE_COMPLETE")};
  h.api->change_set_statuses = {"FAILED"};
  h.api->change_set_reason = std::string(cfn::kNoChangesReason);
  auto res = h.Make().Deploy(Context::Background(), {.Template = "Resources: {}\n", .StackName = "app"});
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->FinalStatus, "DEPLOY_SKIPPED");
  EXPECT_EQ(h.api->Count("DescribeChangeSet"), 1);  // the poll only
  EXPECT_EQ(h.api->Count("ExecuteChangeSet"), 0);
  EXPECT_TRUE(h.questions.empty());

  h.api->change_set_reason = "Template format error: unsupported structure.";
  res = h.Make().Deploy(Context::Background(), {.Template = "x:\n", .StackName = "app"});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "creating changeset: Template format error: unsupported structure.");
}

TEST_F(ConsoleFixture, DeclinedConfirmationExecutesNothing) {
  Harness h;
  h.api->stacks["app"] = {Stack("app", "UPDATE_COMPLETE")};
  cf::DescribeChangeSetOutput listing;
  listing.Changes = {Change("Modify", "AWS::IAM::Role", "Role")};
  h.api->change_sets["*listing*"] = listing;
  h.answer = false;
  auto res = h.Make().Deploy(Context::Background(), {.Template = "Resources: {}\n", .StackName = "app"});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "user cancelled deployment");
  EXPECT_EQ(h.questions, std::vector<std::string>{"Do you wish to continue?"});
  EXPECT_EQ(h.api->Count("ExecuteChangeSet"), 0);
  EXPECT_EQ(h.api->Count("DeleteStack"), 0);
  EXPECT_EQ(out, "Stack app:\n  > AWS::IAM::Role Role\n");
}

TEST_F(ConsoleFixture, RollbackIsReportedNotAnError) {
  Harness h;
  auto api = h.api;
  api->resources["app"] = {{.LogicalResourceId = "Role",
                            .PhysicalResourceId = "",
                            .ResourceType = "AWS::IAM::Role",
                            .ResourceStatus = "CREATE_FAILED",
                            .ResourceStatusReason = "Access denied"},
                           {.LogicalResourceId = "Q",
                            .ResourceType = "AWS::SQS::Queue",
                            .ResourceStatus = "DELETE_COMPLETE",
                            .ResourceStatusReason = "Resource creation cancelled"}};
  // The first lookup (change-set type) finds a stack without ID: no stack yet.
  api->stacks["app"] = {Stack("app", "REVIEW_IN_PROGRESS", ""), Stack("app", "ROLLBACK_IN_PROGRESS"),
                        Stack("app", "ROLLBACK_COMPLETE")};
  api->stacks["app"].front().StackId.clear();
  auto d = h.Make();
  auto r = d.Deploy(Context::Background(), {.Template = "Resources: {}\n", .StackName = "app", .Confirm = true});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->FinalStatus, "ROLLBACK_COMPLETE");
  EXPECT_EQ(api->created[0].ChangeSetType, "CREATE");  // a stack without ID is no stack yet
  EXPECT_EQ(out, "Messages:\n  - Role: Access denied\n");
}

TEST_F(ConsoleFixture, DeletionFollowsTheStackID) {
  Harness h;
  const std::string id = "arn:aws:cloudformation:eu-west-1:1:stack/app/9";
  h.api->stacks["app"] = {Stack("app", "DELETE_IN_PROGRESS", id)};
  h.api->stacks[id] = {Stack("app", "DELETE_IN_PROGRESS", id), Stack("app", "DELETE_COMPLETE", id)};
  auto d = h.Make();
  auto r = d.Delete(Context::Background(), "app", "arn:role");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->FinalStatus, "DELETE_COMPLETE");
  EXPECT_EQ(r->DeleteStackOutput.RequestId, "req-1");
  EXPECT_EQ(h.api->calls[1], "DeleteStack app role=arn:role");
  EXPECT_EQ(h.api->Count("DescribeStacks app"), 1);  // before deleting: its ID
  EXPECT_EQ(h.api->Count("DescribeStacks " + id), 2);

  // Gone before the first status lookup: still followed to DELETE_COMPLETE.
  h.api->calls.clear();
  h.api->stacks["fast"] = {Stack("fast", "CREATE_COMPLETE", "arn:fast")};
  h.api->stacks["arn:fast"] = {Stack("fast", "DELETE_COMPLETE", "arn:fast")};
  h.api->deleted_names.clear();
  r = d.Delete(Context::Background(), "fast", "");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->FinalStatus, "DELETE_COMPLETE");

  // A stack that never existed: DeleteStack succeeds, the wait does not.
  auto missing = d.Delete(Context::Background(), "ghost", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "operation failed: stack does not exist");
  EXPECT_TRUE(missing.error().Is(cfn::ErrStackNotExist));
}

TEST_F(ConsoleFixture, LiveBlockIsRedrawnInPlaceAndVanishes) {
  UseConsole(true, 80);
  Harness h;
  const std::string id = "arn:stack/app/1";
  h.api->stacks["app"] = {Stack("app", "UPDATE_IN_PROGRESS", id)};
  h.api->stacks[id] = {Stack("app", "UPDATE_IN_PROGRESS", id), Stack("app", "UPDATE_COMPLETE", id)};
  spinner::SetClockForTest(&h.clock);
  auto settled = h.UI().WaitForStackToSettle(Context::Background(), "app");
  spinner::SetClockForTest(nullptr);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->Status, "UPDATE_COMPLETE");
  std::string plain = StripSgr(out);
  // Drawn twice, the first erased before the second, the last erased at the end.
  auto first = plain.find("Stack app: UPDATE_IN_PROGRESS\n");
  auto second = plain.find("Stack app: UPDATE_COMPLETE\n");
  ASSERT_NE(first, std::string::npos) << plain;
  ASSERT_NE(second, std::string::npos) << plain;
  EXPECT_NE(plain.substr(first, second - first).find("\x1b[G\x1b[K\x1b[F\x1b[G\x1b[K"), std::string::npos);
  EXPECT_TRUE(plain.ends_with("\x1b[G\x1b[K\x1b[F\x1b[G\x1b[K")) << plain;
  EXPECT_NE(plain.find(" 0s "), std::string::npos) << "indicator line with the timer";
}

TEST_F(ConsoleFixture, NoConsoleNoControlSequences) {
  Harness h;
  const std::string id = "arn:stack/app/1";
  h.api->stacks["app"] = {Stack("app", "UPDATE_IN_PROGRESS", id)};
  h.api->stacks[id] = {Stack("app", "UPDATE_IN_PROGRESS", id), Stack("app", "UPDATE_ROLLBACK_COMPLETE", id)};
  h.api->resources["app"] = {{.LogicalResourceId = "Fn",
                              .ResourceType = "AWS::Lambda::Function",
                              .ResourceStatus = "UPDATE_FAILED",
                              .ResourceStatusReason = "bad code"}};
  h.api->change_set_statuses = {"CREATE_COMPLETE"};
  auto r = h.Make().Deploy(Context::Background(), {.Template = "Resources: {}\n", .StackName = "app", .Confirm = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->FinalStatus, "UPDATE_ROLLBACK_COMPLETE");
  EXPECT_EQ(out, "Messages:\n  - Fn: bad code\n");
}

}  // namespace
}  // namespace vx::stackdeploy
