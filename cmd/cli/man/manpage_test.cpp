#include "cmd/cli/man/manpage.h"

#include <gtest/gtest.h>

namespace vx::cli::man {
namespace {

const Page* Find(const std::vector<Page>& pages, const std::string& file) {
  for (const auto& p : pages)
    if (p.file == file) return &p;
  return nullptr;
}

TEST(ManPage, EscapesRoffControlCharacters) {
  EXPECT_EQ(Escape("a\\b"), "a\\eb");
  EXPECT_EQ(Escape(".env in the current directory"), "\\&.env in the current directory");
  EXPECT_EQ(Escape("x\n'quoted'"), "x\n\\&'quoted'");
  EXPECT_EQ(Escape("mid.dle"), "mid.dle");
}

// Every command and group says in one line what it is for, and the pages
// of worker, kube, pg and login show how to use them.
TEST(ManPage, DescriptionsAndExamples) {
  for (bool dev : {false, true})
    for (const auto& c : CommandTable(dev)) EXPECT_FALSE(c.usage.empty()) << "vx " << c.path;
  const auto pages = RenderPages(CommandTable(false), "0.11.0", "2026-01-02");
  const std::pair<const char*, const char*> with_examples[] = {{"vx-worker.1", "vx worker up --worker-token"},
                                                               {"vx-kube.1", "vx kube ctx vx:prod:Admin"},
                                                               {"vx-pg.1", "vx pg shell --database shop"},
                                                               {"vx.1", "vx login --device"}};
  for (const auto& [file, example] : with_examples) {
    const std::string& text = Find(pages, file)->text;
    EXPECT_NE(text.find(".SH EXAMPLES"), std::string::npos) << file;
    EXPECT_NE(text.find(example), std::string::npos) << file;
  }
}

TEST(ManPage, OnePagePerGroupWithFlagsEnvironmentAndDefaults) {
  const auto pages = RenderPages(CommandTable(false), "0.11.0", "2026-01-02");
  ASSERT_NE(Find(pages, "vx.1"), nullptr);
  EXPECT_EQ(pages.front().file, "vx.1");
  for (const char* f : {"vx-worker.1", "vx-kube.1", "vx-pg.1", "vx-organization.1", "vx-oss.1", "vx-aws-idc.1"})
    EXPECT_NE(Find(pages, f), nullptr) << f;
  EXPECT_EQ(Find(pages, "vx-login.1"), nullptr);  // a leaf command: described in vx(1)

  const std::string& worker = Find(pages, "vx-worker.1")->text;
  EXPECT_NE(worker.find(".TH VX-WORKER 1 2026-01-02 \"vx 0.11.0\""), std::string::npos);
  EXPECT_NE(worker.find("\\fB\\-\\-k8s\\-runtime\\fR \\fIvalue\\fR"), std::string::npos);
  EXPECT_NE(worker.find("Default: cluster."), std::string::npos);
  EXPECT_NE(worker.find("Environment: KUBERNETES_RUNTIME."), std::string::npos);
  EXPECT_NE(worker.find(".SH EXIT STATUS"), std::string::npos);

  // Hidden commands stay out of the pages.
  EXPECT_EQ(Find(pages, "vx-aws-idc.1")->text.find("aws-idc remove"), std::string::npos);

  const std::string& vx = pages.front().text;
  for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH ENVIRONMENT", ".SH FILES", ".SH EXIT STATUS"})
    EXPECT_NE(vx.find(section), std::string::npos) << section;
  EXPECT_NE(vx.find("\\fBVX_RELAY_URL\\fR"), std::string::npos);
  EXPECT_NE(vx.find("\\fBvx\\-worker\\fR(1)"), std::string::npos);
}

}  // namespace
}  // namespace vx::cli::man
