#include "cmd/cli/app/suggest.h"

#include <gtest/gtest.h>

namespace vx::cli {
namespace {

TEST(SuggestNames, EditsPrefixesAliasesAndOrder) {
  const std::vector<Candidate> top = {{"worker", {}},           {"login", {}},
                                      {"logout", {}},           {"organization", {"org"}},
                                      {"kube", {"kubernetes"}}, {"pg", {"postgres"}}};
  struct Case {
    std::string typed;
    std::vector<std::string> want;
  } cases[] = {
      {"wrker", {"worker"}},  // one deletion
      {"WORKR", {"worker"}},  // case ignored
      {"logn", {"login"}},
      {"log", {"login", "logout"}},  // prefixes, in table order
      {"orgg", {"organization"}},    // through an alias
      {"kub", {"kube"}},             // a prefix
      {"postgress", {"pg"}},         // an alias two edits away
      {"zzzzzz", {}},                // nothing close
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SuggestNames(c.typed, top), c.want) << c.typed;
}

TEST(DidYouMean, OneOrSeveral) {
  EXPECT_EQ(DidYouMean({}), "");
  EXPECT_EQ(DidYouMean({"worker"}), "Did you mean this? worker");
  EXPECT_EQ(DidYouMean({"login", "logout"}), "Did you mean one of these? login, logout");
}

}  // namespace
}  // namespace vx::cli
