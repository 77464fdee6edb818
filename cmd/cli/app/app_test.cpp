#include "cmd/cli/app/app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <mutex>
#include <thread>

#include "cmd/cli/app/command_tree.h"
#include "cmd/cli/app/help.h"
#include "internal/build/build.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"

namespace vx::cli {
namespace {

struct Seen {
  std::string path;
  std::shared_ptr<CommandContext> ctx;
};

// Runs a command line with actions that record the context they got.
class RunTest : public ::testing::Test {
 protected:
  void Register(const std::string& path) {
    actions_.Add(path, [this, path](const CommandContext& c) {
      seen_.path = path;
      seen_.ctx = std::make_shared<CommandContext>(c);
      return Ok();
    });
  }
  Status Go(std::vector<std::string> args, const std::string& version = "0.11.0") {
    args.insert(args.begin(), "vx");
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    ::testing::internal::CaptureStdout();
    Status st = vx::cli::Run(actions_, version, static_cast<int>(argv.size()), argv.data());
    out_ = ::testing::internal::GetCapturedStdout();
    return st;
  }
  void TearDown() override {
    for (const char* v : {"RUNTIME", "VX_API_URL", "ALLOWED_COMMANDS", "POSTGRES_CONNECTION_STRING", "WORKER_TOKEN",
                          "KUBERNETES_RUNTIME"})
      ::unsetenv(v);
    pesk::SetLevel(pesk::Level::Info);
  }

  ActionRegistry actions_;
  Seen seen_;
  std::string out_;
};

TEST_F(RunTest, DefaultsEnvAndFlagPrecedence) {
  Register("worker up");
  ASSERT_TRUE(Go({"worker", "up"}));
  const CommandContext& c = *seen_.ctx;
  EXPECT_EQ(c.Path(), "worker up");
  EXPECT_EQ(c.String("runtime"), "local");
  EXPECT_FALSE(c.IsSet("runtime"));
  EXPECT_EQ(c.String("api-url"), build::DefaultAPIURL());
  EXPECT_EQ(c.String("k8s-runtime"), "cluster");
  EXPECT_EQ(c.String("k8s-dev-cluster-to-proxy-to"), "minikube");
  EXPECT_FALSE(c.Bool("verbose"));
  EXPECT_TRUE(c.StringSlice("postgres").empty());

  ::setenv("RUNTIME", "from-env", 1);
  ::setenv("VX_API_URL", "https://env.example", 1);
  ::setenv("WORKER_TOKEN", "tok-env", 1);
  ASSERT_TRUE(Go({"worker", "up", "--api-url", "https://flag.example"}));
  EXPECT_EQ(seen_.ctx->String("runtime"), "from-env");
  EXPECT_TRUE(seen_.ctx->IsSet("runtime"));
  EXPECT_EQ(seen_.ctx->String("api-url"), "https://flag.example");
  EXPECT_EQ(seen_.ctx->String("worker-token"), "tok-env");
  EXPECT_TRUE(seen_.ctx->IsSet("worker-token"));
}

TEST_F(RunTest, ListFlagsRepeatCommaSplitAndEnv) {
  Register("worker up");
  ASSERT_TRUE(Go({"worker", "up", "--postgres", "a=host=x", "--postgres=b=y,c=z", "--cmd", "ls"}));
  EXPECT_EQ(seen_.ctx->StringSlice("postgres"), (std::vector<std::string>{"a=host=x", "b=y", "c=z"}));
  EXPECT_EQ(seen_.ctx->StringSlice("cmd"), (std::vector<std::string>{"ls"}));
  ::setenv("POSTGRES_CONNECTION_STRING", "one=1,two=2", 1);
  ::setenv("ALLOWED_COMMANDS", "x", 1);
  ASSERT_TRUE(Go({"worker", "up"}));
  EXPECT_EQ(seen_.ctx->StringSlice("postgres"), (std::vector<std::string>{"one=1", "two=2"}));
  EXPECT_TRUE(seen_.ctx->IsSet("postgres"));
  // The command line replaces the environment's list.
  ASSERT_TRUE(Go({"worker", "up", "--postgres", "three=3"}));
  EXPECT_EQ(seen_.ctx->StringSlice("postgres"), (std::vector<std::string>{"three=3"}));
}

TEST_F(RunTest, GlobalFlagsAfterSubcommandAndAncestorFlags) {
  Register("pg databases list");
  ASSERT_TRUE(Go({"pg", "databases", "list", "--server-port", "6543", "--relay-url", "https://r", "--verbose"}));
  EXPECT_EQ(seen_.ctx->String("server-port"), "6543");
  EXPECT_EQ(seen_.ctx->String("server-host"), build::DefaultPostgresHost());
  EXPECT_EQ(seen_.ctx->String("relay-url"), "https://r");
  EXPECT_TRUE(seen_.ctx->Bool("verbose"));
  EXPECT_EQ(pesk::GetLevel(), pesk::Level::Debug);
  ASSERT_NE(seen_.ctx->Parent(), nullptr);
  EXPECT_EQ(seen_.ctx->Parent()->Path(), "pg databases");
}

TEST_F(RunTest, AliasesAndDelegatedActions) {
  Register("organization current");
  Register("organization list");
  Register("organization set");
  Register("kube config update");
  Register("oss provider deploy");
  ASSERT_TRUE(Go({"org"}));
  EXPECT_EQ(seen_.path, "organization current");
  ASSERT_TRUE(Go({"org", "ls"}));
  EXPECT_EQ(seen_.path, "organization list");
  ASSERT_TRUE(Go({"organization", "set", "--org", "acme"}));
  EXPECT_EQ(seen_.ctx->String("organization"), "acme");
  ASSERT_TRUE(Go({"kubernetes", "update-kubeconfig", "--server-address", "h:1"}));
  EXPECT_EQ(seen_.path, "kube config update");
  EXPECT_EQ(seen_.ctx->Path(), "kube update-kubeconfig");
  EXPECT_EQ(seen_.ctx->String("server-address"), "h:1");
  ASSERT_TRUE(Go({"oss", "provider", "deploy", "-p", "a/b@v1", "--config", "k=v", "--config", "x=y"}));
  EXPECT_EQ(seen_.ctx->String("provider"), "a/b@v1");
  EXPECT_EQ(seen_.ctx->StringSlice("config").size(), 2u);
}

TEST_F(RunTest, PositionalArguments) {
  Register("kube ctx");
  Register("oss config set");
  ASSERT_TRUE(Go({"kube", "ctx", "minikube"}));
  EXPECT_EQ(seen_.ctx->Args(), (std::vector<std::string>{"minikube"}));
  ASSERT_TRUE(Go({"oss", "config", "set", "dashboard_url", "https://d"}));
  EXPECT_EQ(seen_.ctx->Args(), (std::vector<std::string>{"dashboard_url", "https://d"}));
}

TEST_F(RunTest, ValuesMayBeginWithADash) {
  Register("oss handler logs get");
  Register("oss provider deploy");
  ASSERT_TRUE(Go({"oss", "handler", "logs", "get", "--start", "-1h", "--id", "h"}));
  EXPECT_EQ(seen_.ctx->String("start"), "-1h");
  EXPECT_EQ(seen_.ctx->String("end"), "now");
  EXPECT_EQ(seen_.ctx->String("id"), "h");
  ASSERT_TRUE(Go({"oss", "provider", "deploy", "-t", "-x", "--verbose"}));
  EXPECT_EQ(seen_.ctx->String("target"), "-x");
  EXPECT_TRUE(seen_.ctx->Bool("verbose"));
}

TEST_F(RunTest, SwitchesAndIntegers) {
  Register("oss provider destroy");
  Register("oss targetgroup link");
  ASSERT_TRUE(Go({"oss", "provider", "destroy", "--handler-id", "h"}));
  EXPECT_TRUE(seen_.ctx->Bool("delete-cloudformation-stack"));
  EXPECT_FALSE(seen_.ctx->Bool("confirm"));
  ASSERT_TRUE(Go({"oss", "provider", "destroy", "--handler-id", "h", "--delete-cloudformation-stack=false", "-y"}));
  EXPECT_FALSE(seen_.ctx->Bool("delete-cloudformation-stack"));
  EXPECT_TRUE(seen_.ctx->Bool("confirm"));
  ASSERT_TRUE(Go({"oss", "targetgroup", "link", "--kind", "k"}));
  EXPECT_EQ(seen_.ctx->Int("priority"), 100);
  ASSERT_TRUE(Go({"oss", "targetgroup", "link", "--kind", "k", "--priority", "7"}));
  EXPECT_EQ(seen_.ctx->Int("priority"), 7);
  auto bad = Go({"oss", "targetgroup", "link", "--kind", "k", "--priority", "seven"});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("--priority"), std::string::npos);
}

TEST_F(RunTest, UsageErrors) {
  Register("worker up");
  auto st = Go({"worker", "up", "--bogus"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "flag provided but not defined: --bogus");
  EXPECT_EQ(out_, "");  // the short usage goes to standard error

  st = Go({"worker", "bogus"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "unknown command \"bogus\" for \"vx worker\"");
  st = Go({"nosuch"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "unknown command \"nosuch\" for \"vx\"");
  EXPECT_EQ(pesk::clierr::AsErr(st.error()), nullptr);  // nothing close: no hint
  // A typo keeps its error text and carries the closest names as a hint.
  st = Go({"worker", "lst"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "unknown command \"lst\" for \"vx worker\"");
  ASSERT_NE(pesk::clierr::AsErr(st.error()), nullptr);
  EXPECT_EQ(pesk::clierr::AsErr(st.error())->Messages.size(), 1u);

  st = Go({"service-account", "create"}, "dev");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("--name is required"), std::string::npos);
  st = Go({"oss", "handler", "validate", "--id", "x", "--aws-region", "r"});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("--runtime is required"), std::string::npos);
}

TEST_F(RunTest, UnregisteredCommandIsNotAvailable) {
  auto st = Go({"oss", "rules", "list"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "the command \"vx oss rules list\" is not available in this build yet");
  st = Go({"org"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "the command \"vx organization\" is not available in this build yet");
}

TEST_F(RunTest, GroupsPrintTheirHelp) {
  ASSERT_TRUE(Go({"kube", "config"}));
  EXPECT_EQ(out_.rfind("NAME:\n   vx kube config - Manage kubeconfig files\n", 0), 0u) << out_;
  EXPECT_NE(out_.find("   update   Update ~/.kube/config with available Kubernetes clusters\n"), std::string::npos);
  ASSERT_TRUE(Go({}));
  EXPECT_EQ(out_, HelpText(CommandTable(false), "", "0.11.0"));
}

TEST_F(RunTest, HelpAndVersion) {
  ASSERT_TRUE(Go({"--version"}));
  EXPECT_EQ(out_, "vx version 0.11.0\n");
  ASSERT_TRUE(Go({"-v"}, "dev"));
  EXPECT_EQ(out_, "vx version dev\n");
  ASSERT_TRUE(Go({"--help"}));
  std::string root = out_;
  ASSERT_TRUE(Go({"help"}));
  EXPECT_EQ(out_, root);
  ASSERT_TRUE(Go({"h"}));
  EXPECT_EQ(out_, root);
  ASSERT_TRUE(Go({"help", "worker", "up"}));
  std::string up = out_;
  ASSERT_TRUE(Go({"worker", "up", "-h"}));
  EXPECT_EQ(out_, up);
  ASSERT_TRUE(Go({"worker", "help", "up"}));
  EXPECT_EQ(out_, up);
  EXPECT_NE(up.find("--postgres value"), std::string::npos);
  EXPECT_NE(up.find("[$POSTGRES_CONNECTION_STRING]"), std::string::npos);
  ASSERT_TRUE(Go({"help", "oss", "tg", "ls"}));
  EXPECT_NE(out_.find("vx oss targetgroup list - List target groups"), std::string::npos);
  auto st = Go({"help", "nosuch"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "No help topic for 'nosuch'");
}

TEST(CommandTree, HelpListsCommandsInOrder) {
  std::string help = HelpText(CommandTable(false), "", "0.11.0");
  std::vector<std::string> order = {
      "worker",  "login", "logout", "organization, org", "kube, kubernetes", "settings", "pg, postgres",
      "aws-idc", "oss",   "help, h"};
  size_t pos = help.find("COMMANDS:");
  ASSERT_NE(pos, std::string::npos);
  for (const auto& name : order) {
    size_t at = help.find("\n   " + name, pos);
    ASSERT_NE(at, std::string::npos) << name;
    pos = at + 1;
  }
  EXPECT_EQ(help.find("cert"), std::string::npos);
  EXPECT_NE(help.find("--runtime value    The environment that the worker is running in (default: \"local\") "
                      "[$RUNTIME]"),
            std::string::npos);

  std::string awsidc = HelpText(CommandTable(false), "aws-idc", "0.11.0");
  EXPECT_EQ(awsidc.find("remove"), std::string::npos);
  EXPECT_NE(awsidc.find("update-role"), std::string::npos);
}

TEST(CommandTree, DevVariantAddsCertAndServiceAccount) {
  auto has = [](const std::vector<CommandSpec>& t, const std::string& p) {
    for (const auto& c : t)
      if (c.path == p) return true;
    return false;
  };
  auto release = CommandTable(false), dev = CommandTable(true);
  EXPECT_FALSE(has(release, "cert issue"));
  EXPECT_FALSE(has(release, "service-account create"));
  EXPECT_TRUE(has(dev, "cert issue"));
  EXPECT_TRUE(has(dev, "service-account create"));
  EXPECT_EQ(dev[dev.size() - 2].path, "service-account");
  std::string help = HelpText(dev, "", "dev");
  EXPECT_NE(help.find("\n   cert"), std::string::npos);
  EXPECT_EQ(help.find("service-account"), std::string::npos);  // hidden
}

TEST_F(RunTest, RuntimeOtherThanLocalInstallsJSONLogger) {
  actions_.Add("worker list", [](const CommandContext&) {
    pesk::Infof("hello");
    return Ok();
  });
  auto restore = pesk::ReplaceGlobals(pesk::G());  // put the console logger back afterwards
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Go({"--runtime", "kubernetes", "worker", "list"}));
  std::string err = ::testing::internal::GetCapturedStderr();
  restore();
  EXPECT_EQ(err.rfind("{\"level\":\"info\",\"ts\":", 0), 0u) << err;
  EXPECT_NE(err.find("\"caller\":\"app/app_test.cpp:"), std::string::npos) << err;
  EXPECT_NE(err.find("\"msg\":\"hello\"}"), std::string::npos) << err;
}

TEST_F(RunTest, SignalCancelsTheContext) {
  actions_.Add("worker up", [](const CommandContext& c) -> Status {
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(::getpid(), SIGTERM);
    }).detach();
    if (!c.Ctx().WaitFor(std::chrono::seconds(20))) return Fail("not cancelled");
    return Ok();
  });
  EXPECT_TRUE(Go({"worker", "up"}));
}

TEST_F(RunTest, ACancelledWaitEndsWithInterrupt) {
  // A polling wait or live display that stops on Ctrl-C returns the
  // context's error, maybe wrapped; the command ends as a prompt would.
  actions_.Add("aws-idc access", [](const CommandContext& c) -> Status {
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(::getpid(), SIGINT);
    }).detach();
    c.Ctx().WaitFor(std::chrono::seconds(20));
    return Fail(c.Ctx().Err().error().Wrap("waiting for the stack"));
  });
  auto st = Go({"aws-idc", "access"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "interrupt");
  // Other errors after a signal stay as they are.
  actions_.Add("aws-idc access", [](const CommandContext& c) -> Status {
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(::getpid(), SIGINT);
    }).detach();
    c.Ctx().WaitFor(std::chrono::seconds(20));
    return Fail("cleanup failed");
  });
  st = Go({"aws-idc", "access"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "cleanup failed");
}

}  // namespace
}  // namespace vx::cli
