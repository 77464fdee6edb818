#include "pkg/cliconfig/cliconfig.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "lib/base/files.h"
#include "lib/tomlsafe/tomlsafe.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"

namespace vx::cliconfig {
namespace {

namespace fs = std::filesystem;

// A temporary home directory; the config variable is unset unless a test sets it.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vxcfgXXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("VELMORA_CLOUD_CONFIG_FILE");
  }
  void TearDown() override {
    ::unsetenv("VELMORA_CLOUD_CONFIG_FILE");
    fs::remove_all(home_);
  }
  std::string DefaultPath() const { return home_ + "/.velmora-cloud/config"; }
  void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(WriteFileAtomic(path, text, LinkMode::kFollow));
  }
  std::string home_;
};

Config TwoContexts() {
  Config cfg;
  cfg.CurrentContext = "globex";
  (*cfg.Contexts)["globex"] = {"globex"};
  (*cfg.Contexts)["acme"] = {"acme"};
  return cfg;
}

TEST_F(ConfigFile, WritesTheLayoutForTwoContexts) {
  ASSERT_TRUE(Save(TwoContexts()));
  EXPECT_EQ(*ReadFile(DefaultPath()),
            "current_context = \"globex\"\n"
            "\n"
            "[context]\n"
            "  [context.acme]\n"
            "    org = \"acme\"\n"
            "  [context.globex]\n"
            "    org = \"globex\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(DefaultPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home_ + "/.velmora-cloud").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
  auto back = Load();
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, TwoContexts());
  EXPECT_EQ(*Current(), "globex");
}

TEST_F(ConfigFile, ReadsHandWrittenTOML) {
  struct Case {
    const char* name;
    const char* text;
  };
  for (auto c : {
           Case{"inline tables", "current_context = 'acme'\ncontext = { acme = { org = \"acme-inc\" } }\n"},
           Case{"dotted keys", "# mine\ncontext.acme.org = \"acme-inc\"\ncurrent_context = \"acme\"\n"},
           Case{"tables and extras",
                "current_context = \"acme\"\nother = 1\n[context.acme]\norg = '''acme-inc'''\nx = true\n"},
       }) {
    Write(DefaultPath(), c.text);
    auto cfg = Load();
    ASSERT_TRUE(cfg) << c.name << ": " << cfg.error().Text();
    EXPECT_EQ(cfg->CurrentContext, "acme") << c.name;
    ASSERT_TRUE(cfg->Contexts) << c.name;
    EXPECT_EQ(cfg->Contexts->at("acme").OrgSlug, "acme-inc") << c.name;
    EXPECT_EQ(*Current(), "acme-inc") << c.name;
  }
}

TEST_F(ConfigFile, RoundTripsNamesThatNeedQuoting) {
  Config cfg;
  cfg.CurrentContext = "a.b \"c\"\\ é\n";
  for (auto name : {"a.b \"c\"\\ é\n", "", "with space", "tab\there"}) (*cfg.Contexts)[name] = {name};
  ASSERT_TRUE(Save(cfg));
  auto back = Load();
  ASSERT_TRUE(back) << back.error().Text() << "\n" << *ReadFile(DefaultPath());
  EXPECT_EQ(*back, cfg);
}

TEST_F(ConfigFile, MissingFiles) {
  // No file and no variable: an empty record, and Current says nothing is set.
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(*cfg, Config{});
  EXPECT_EQ(Current().error().Text(),
            "your config file is invalid because no current organization is set, try running 'vx login'");
  EXPECT_FALSE(fs::exists(home_ + "/.velmora-cloud"));

  // A file named by the variable must exist.
  ::setenv("VELMORA_CLOUD_CONFIG_FILE", (home_ + "/elsewhere.toml").c_str(), 1);
  auto missing = Load();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrFileNotFound));
}

TEST_F(ConfigFile, CurrentNamesAContextThatIsNotThere) {
  for (auto text :
       {"current_context = \"acme\"\n", "current_context = \"acme\"\n[context.globex]\norg = \"globex\"\n"}) {
    Write(DefaultPath(), text);
    EXPECT_EQ(Current().error().Text(),
              "your config file is invalid because the current organization is set, but it does not exist in the "
              "available contexts, try running 'vx login'")
        << text;
  }
}

TEST_F(ConfigFile, BadFilesFailWithTheDecodersError) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (auto c : {
           Case{"current_context = \"acme\"\n[context\n", "toml: line 2, column"},
           Case{"current_context = 5\n", "toml: current_context: expected a string"},
           Case{"context = \"acme\"\n", "toml: context: expected a table"},
           Case{"context.acme = \"acme\"\n", "toml: context.acme: expected a table"},
           Case{"[context.acme]\norg = 1\n", "toml: context.acme.org: expected a string"},
           // Inputs the TOML parser cannot take safely are refused before it sees them.
           Case{"[=x]\n", "toml: line 1: a table header needs a key"},
           Case{"current_context = \"a\"\n\xc2\xa0x = 1\n", "toml: line 2: characters outside ASCII are not allowed"},
           Case{"current_context = \"a\"\n[\n", "toml: line 2: a table header needs a key"},
           Case{"sn=[}}{\x7f=", "toml: line 1: a value is missing before '}'"},
           Case{"a = [1,\n# note\n}\n", "toml: line 3: a value is missing before '}'"},
           Case{"a = [{b = 1}, }\n", "toml: line 1: a value is missing before '}'"},
           Case{"r=0rrr-----= 2\t", "toml: line 1: a value that looks like a date is not one"},
           Case{"a = 1\nb = 1x34-56-78 9\n", "toml: line 2: a value that looks like a date is not one"},
       }) {
    Write(DefaultPath(), c.text);
    auto cfg = Load();
    ASSERT_FALSE(cfg) << c.text;
    EXPECT_EQ(cfg.error().Text().rfind(c.error, 0), 0u) << cfg.error().Text();
    EXPECT_FALSE(Current()) << c.text;
  }
}

// What the date check must let through: real dates and times, the shape in
// a comment, a key or a string.
TEST(TomlSafe, DatesAndLookAlikesThatAreValidStillParse) {
  for (const char* text : {"d = 1979-05-27 07:32:00\n", "d = 1979-05-27\n", "a = 1 #a-bc-de f\n", "1234-ab-cd = 1\n",
                           "s = \"0rrr-----= 2\"\n"}) {
    auto t = vx::tomlsafe::Parse(text, "t.toml");
    EXPECT_TRUE(t) << text << (t ? "" : t.error().Text());
  }
}

TEST_F(ConfigFile, LogoutKeepsContexts) {
  ASSERT_TRUE(Save(TwoContexts()));
  auto cfg = *Load();
  cfg.CurrentContext = "";
  ASSERT_TRUE(Save(cfg));
  auto text = *ReadFile(DefaultPath());
  EXPECT_EQ(text.rfind("current_context = \"\"\n\n[context]\n", 0), 0u) << text;
  EXPECT_EQ(Load()->Contexts, TwoContexts().Contexts);
}

TEST_F(ConfigFile, VariableNamesTheFileForReadAndWrite) {
  auto path = home_ + "/custom.toml";
  ::setenv("VELMORA_CLOUD_CONFIG_FILE", path.c_str(), 1);
  ASSERT_TRUE(Save(TwoContexts()));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(home_ + "/.velmora-cloud"));
  EXPECT_EQ(*Load(), TwoContexts());
}

TEST_F(ConfigFile, SaveIntoMissingDirectoryCreatesNothing) {
  ::setenv("VELMORA_CLOUD_CONFIG_FILE", (home_ + "/no/such/dir/config").c_str(), 1);
  auto st = Save(TwoContexts());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("writing config file " + home_ + "/no/such/dir/config"), std::string::npos)
      << st.error().Text();
  EXPECT_FALSE(fs::exists(home_ + "/no"));
}

TEST_F(ConfigFile, FailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(Save(TwoContexts()));
  auto before = *ReadFile(DefaultPath());
  Config big = TwoContexts();
  for (int i = 0; i < 200; ++i) (*big.Contexts)["org" + std::to_string(i)] = {"org" + std::to_string(i)};
  // A file size limit makes the write fail part-way, also for root.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto prev = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = Save(big);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, prev);
  ASSERT_FALSE(st);
  EXPECT_EQ(*ReadFile(DefaultPath()), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ + "/.velmora-cloud"), {}), 1) << "temporary file left";
}

TEST_F(ConfigFile, NamesThatAreNotUTF8AreRefusedBeforeWriting) {
  ASSERT_TRUE(Save(TwoContexts()));
  auto before = *ReadFile(DefaultPath());
  for (auto edit : {+[](Config& c) {
                      c.CurrentContext =
                          "ab\xff"
                          "cd";
                    },
                    +[](Config& c) {
                      (*c.Contexts)
                          ["ab\xff"
                           "cd"] = {"x"};
                    },
                    +[](Config& c) {
                      (*c.Contexts)["x"] = {
                          "ab\xff"
                          "cd"};
                    }}) {
    Config cfg = TwoContexts();
    edit(cfg);
    auto st = Save(cfg);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(),
              "writing config file " + DefaultPath() + ": the organization name \"ab\\xffcd\" is not valid UTF-8");
    EXPECT_EQ(*ReadFile(DefaultPath()), before);
  }
  EXPECT_TRUE(Load());
}

TEST_F(ConfigFile, LoadOrMoveAsideKeepsAnUndecodableFileAsBak) {
  Write(DefaultPath(), "current_context = [\n");
  EXPECT_FALSE(Load());
  auto cfg = LoadOrMoveAside();
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(*cfg, Config{});
  EXPECT_FALSE(fs::exists(DefaultPath()));
  EXPECT_EQ(*ReadFile(DefaultPath() + ".bak"), "current_context = [\n");
  // A readable file and a missing one are loaded as Load does.
  ASSERT_TRUE(Save(TwoContexts()));
  EXPECT_EQ(*LoadOrMoveAside(), TwoContexts());
  ::setenv("VELMORA_CLOUD_CONFIG_FILE", (home_ + "/nowhere").c_str(), 1);
  EXPECT_FALSE(LoadOrMoveAside());
}

TEST_F(ConfigFile, SaveKeepsTheModeOfAnExistingFileAndFollowsLinks) {
  ASSERT_TRUE(Save(TwoContexts()));
  ::chmod(DefaultPath().c_str(), 0644);
  auto real = home_ + "/dotfiles/config";
  fs::create_directories(home_ + "/dotfiles");
  fs::rename(DefaultPath(), real);
  fs::create_symlink(real, DefaultPath());
  Config cfg = TwoContexts();
  cfg.CurrentContext = "acme";
  ASSERT_TRUE(Save(cfg));
  EXPECT_TRUE(fs::is_symlink(DefaultPath()));
  EXPECT_EQ(Load()->CurrentContext, "acme");
  struct stat st {};
  ::stat(real.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ConfigRecord, CurrentContext) {
  Config none;
  none.Contexts.reset();
  none.CurrentContext = "acme";
  auto err = none.Current().error();
  EXPECT_EQ(err.Text(), "No contexts were found in Velmora Cloud config file.");
  ASSERT_NE(pesk::clierr::AsErr(err), nullptr);
  EXPECT_TRUE(pesk::clierr::AsErr(err)->Messages.empty());
  EXPECT_EQ(none.CurrentOrEmpty(), "");

  Config cfg = TwoContexts();
  EXPECT_EQ(cfg.Current()->OrgSlug, "globex");
  EXPECT_EQ(cfg.CurrentOrEmpty(), "globex");
  cfg.CurrentContext = "initech";
  err = cfg.Current().error();
  EXPECT_EQ(err.Text(), "Could not find context 'initech' in Velmora Cloud config file");
  EXPECT_NE(pesk::clierr::AsErr(err), nullptr);
  // No current organization at all means nobody signed in: the error
  // carries the log-in hint.
  ASSERT_NE(pesk::clierr::AsErr(Current().error()), nullptr);
  EXPECT_EQ(pesk::clierr::AsErr(Current().error())->Messages.size(), 1u);
  EXPECT_EQ(cfg.CurrentOrEmpty(), "");
}

// Collects log entries.
struct Capture : pesk::Logger {
  std::vector<pesk::Entry> entries;
  void Write(const pesk::Entry& e) override { entries.push_back(e); }
};

TEST_F(ConfigFile, DebugLines) {
  ASSERT_TRUE(Save(TwoContexts()));
  auto cap = std::make_shared<Capture>();
  auto restore_logger = pesk::ReplaceGlobals(cap);
  auto level = pesk::GetLevel();
  pesk::SetLevel(pesk::Level::Debug);
  ASSERT_TRUE(Load());
  pesk::SetLevel(level);
  restore_logger();
  ASSERT_EQ(cap->entries.size(), 2u);
  EXPECT_EQ(cap->entries[0].message, "loading config");
  ASSERT_EQ(cap->entries[0].fields.size(), 1u);
  EXPECT_EQ(cap->entries[0].fields[0].key, "path");
  EXPECT_EQ(pesk::FormatValue(cap->entries[0].fields[0].value), DefaultPath());
  EXPECT_EQ(cap->entries[1].message, "loaded config");
  EXPECT_EQ(cap->entries[1].fields[0].key, "cfg");
  EXPECT_EQ(pesk::FormatValue(cap->entries[1].fields[0].value),
            "{CurrentContext:globex Contexts:map[acme:{OrgSlug:acme} globex:{OrgSlug:globex}]}");
}

}  // namespace
}  // namespace vx::cliconfig
