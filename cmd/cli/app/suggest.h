// "Did you mean" for a mistyped command name: the commands one of whose
// names (or aliases) is within two edits of what was typed (one edit for
// up to four letters; case ignored), or begins with it; closest first.
#pragma once

#include <string>
#include <vector>

namespace vx::cli {

struct Candidate {
  std::string name;
  std::vector<std::string> aliases;
};

std::vector<std::string> SuggestNames(const std::string& typed, const std::vector<Candidate>& candidates);

// "Did you mean this? worker" / "Did you mean one of these? a, b"; "" for none.
std::string DidYouMean(const std::vector<std::string>& suggestions);

}  // namespace vx::cli
