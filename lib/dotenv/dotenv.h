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

struct Loaded {
  std::vector<std::pair<std::string, std::string>> set;  // (name, value) in file order
  std::vector<std::string> refused;                      // names in `never_set` the file tried to set
};

// Loads the file if it exists and parses; sets each variable that the
// environment does not hold, except those named in `never_set`. Every
// failure is silent.
Loaded LoadDotEnv(const std::string& path, const std::vector<std::string_view>& never_set = {});

}  // namespace vx::dotenv
