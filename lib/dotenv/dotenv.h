// The .env file: KEY=VALUE lines that fill environment variables which are
// not set yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::dotenv {

// Parses .env text: blank lines and "#" comments are skipped, "export " is
// allowed before a key, values may be single-quoted (literal), double-quoted
// (with \n, \t, \", \\ escapes and ${VAR} expansion, may span lines) or bare
// (trimmed, " #" starts a comment, ${VAR} expanded). Returns nothing when
// any line is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseDotEnv(std::string_view text);

// Loads the file if it exists and parses; sets each variable that the
// environment does not hold, and returns those it set (name, value) in file
// order. Every failure is silent.
std::vector<std::pair<std::string, std::string>> LoadDotEnv(const std::string& path);

}  // namespace vx::dotenv
