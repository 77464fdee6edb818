// Quoting for the generated scripts.
#pragma once

#include <string>
#include <vector>

namespace vx::cmd::completion {

// A word in single quotes for bash and zsh.
std::string ShQuote(const std::string& s);
// A word in single quotes for fish.
std::string FishQuote(const std::string& s);
// The words in a case pattern: 'a'|'b'.
std::string Alternatives(const std::vector<std::string>& words, std::string (*quote)(const std::string&),
                         const std::string& sep);

}  // namespace vx::cmd::completion
