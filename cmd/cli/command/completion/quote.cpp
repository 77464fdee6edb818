#include "cmd/cli/command/completion/quote.h"

namespace vx::cmd::completion {

std::string ShQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string FishQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string Alternatives(const std::vector<std::string>& words, std::string (*quote)(const std::string&),
                         const std::string& sep) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : sep) + quote(w);
  return out;
}

}  // namespace vx::cmd::completion
