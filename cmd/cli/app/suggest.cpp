#include "cmd/cli/app/suggest.h"

#include <algorithm>

#include "lib/base/text.h"

namespace vx::cli {
namespace {

// Two edits, or one for names of up to four letters (two would make
// almost every short command look alike).
size_t MaxDistance(const std::string& typed) { return typed.size() <= 4 ? 1 : 2; }

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> SuggestNames(const std::string& typed, const std::vector<Candidate>& candidates) {
  if (typed.empty()) return {};
  const std::string t = ToLower(typed);
  std::vector<std::pair<size_t, std::string>> found;
  for (const auto& c : candidates) {
    size_t best = MaxDistance(t) + 1;
    std::vector<std::string> names = c.aliases;
    names.insert(names.begin(), c.name);
    for (const auto& n : names) {
      const std::string l = ToLower(n);
      best = std::min(best, l.rfind(t, 0) == 0 ? 0 : EditDistance(t, l));
    }
    if (best <= MaxDistance(t)) found.emplace_back(best, c.name);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [d, n] : found)
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  return out;
}

std::string DidYouMean(const std::vector<std::string>& suggestions) {
  if (suggestions.empty()) return "";
  std::string list;
  for (const auto& s : suggestions) list += (list.empty() ? "" : ", ") + s;
  return (suggestions.size() == 1 ? "Did you mean this? " : "Did you mean one of these? ") + list;
}

}  // namespace vx::cli
