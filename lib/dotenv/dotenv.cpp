#include "lib/dotenv/dotenv.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "lib/base/files.h"
#include "lib/base/text.h"

namespace vx::dotenv {
namespace {

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// A value may not grow past this by expansion: "A=$A$A" repeated would
// otherwise double it line by line.
constexpr size_t kMaxValue = 1 << 20;

// Replaces $VAR and ${VAR}: earlier file entries first, then the
// environment. Nothing when the result grows too large.
std::optional<std::string> Expand(const std::string& v, const std::map<std::string, std::string>& seen) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (out.size() > kMaxValue) return std::nullopt;
    if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '$') {
      out += '$';
      ++i;
      continue;
    }
    if (v[i] != '$' || i + 1 >= v.size()) {
      out += v[i];
      continue;
    }
    size_t start = i + 1, end;
    bool braced = v[start] == '{';
    if (braced) {
      end = v.find('}', start);
      if (end == std::string::npos) {
        out += v[i];
        continue;
      }
    } else {
      end = start;
      while (end < v.size() && (IsKeyChar(v[end]) && v[end] != '.')) ++end;
      if (end == start) {
        out += v[i];
        continue;
      }
    }
    std::string name = v.substr(braced ? start + 1 : start, braced ? end - start - 1 : end - start);
    if (auto it = seen.find(name); it != seen.end()) out += it->second;
    else if (const char* e = std::getenv(name.c_str())) out += e;
    i = braced ? end : end - 1;
  }
  if (out.size() > kMaxValue) return std::nullopt;
  return out;
}

// The key of a line and what follows its '=' or ':', blanks skipped;
// "export " may come first.
std::optional<std::pair<std::string, std::string_view>> SplitKey(std::string_view s) {
  if (s.substr(0, 7) == "export ") s = TrimLeft(s.substr(7), " \t");
  size_t k = 0;
  while (k < s.size() && IsKeyChar(s[k])) ++k;
  if (k == 0) return std::nullopt;
  std::string key(s.substr(0, k));
  s = TrimLeft(s.substr(k), " \t");
  if (s.empty() || (s.front() != '=' && s.front() != ':')) return std::nullopt;
  return std::pair{std::move(key), TrimLeft(s.substr(1), " \t")};
}

// The value from the quote at text[open] to the closing one, possibly over
// several lines; only a comment may follow it. Double quotes take escapes
// and expand variables. `next` becomes the start of the line after it.
std::optional<std::string> QuotedValue(std::string_view text, size_t open,
                                       const std::map<std::string, std::string>& seen, size_t& next) {
  const char q = text[open];
  std::string value;
  size_t i = open + 1;
  bool closed = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (q == '"' && c == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      switch (n) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case '$': value += "\\$"; break;
        default: value += '\\'; value += n;
      }
      continue;
    }
    if (c == q) {
      closed = true;
      break;
    }
    value += c;
  }
  if (!closed) return std::nullopt;
  size_t rest_end = text.find('\n', i);
  std::string_view rest = TrimLeft(
      text.substr(i + 1, rest_end == std::string_view::npos ? std::string_view::npos : rest_end - i - 1), " \t");
  if (!rest.empty() && rest.front() != '#' && rest != "\r") return std::nullopt;
  next = rest_end == std::string_view::npos ? text.size() : rest_end + 1;
  if (q == '"') return Expand(value, seen);
  return value;
}

// An unquoted value ends before " #"; one that starts with '#' is empty.
std::optional<std::string> PlainValue(std::string_view s, const std::map<std::string, std::string>& seen) {
  std::string raw(s);
  if (size_t hash = raw.find(" #"); hash != std::string::npos) raw.resize(hash);
  if (!raw.empty() && raw.front() == '#') raw.clear();
  return Expand(std::string(TrimRight(raw, " \t\r")), seen);
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> ParseDotEnv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::map<std::string, std::string> seen;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    std::string_view s = TrimLeft(line, " \t");
    if (s.empty() || s == "\r" || s.front() == '#') {
      pos = next;
      continue;
    }
    auto key_rest = SplitKey(s);
    if (!key_rest) return std::nullopt;
    const auto& [key, rest] = *key_rest;
    std::optional<std::string> value = !rest.empty() && (rest.front() == '"' || rest.front() == '\'')
                                           ? QuotedValue(text, rest.data() - text.data(), seen, next)
                                           : PlainValue(rest, seen);
    if (!value) return std::nullopt;
    seen[key] = *value;
    out.emplace_back(key, *value);
    pos = next;
  }
  return out;
}

Loaded LoadDotEnv(const std::string& path, const std::vector<std::string_view>& never_set) {
  Loaded out;
  auto text = vx::ReadFile(path);
  if (!text) return out;
  auto vars = ParseDotEnv(*text);
  if (!vars) return out;
  for (const auto& [k, v] : *vars) {
    if (std::find(never_set.begin(), never_set.end(), k) != never_set.end()) {
      if (std::find(out.refused.begin(), out.refused.end(), k) == out.refused.end()) out.refused.push_back(k);
      continue;
    }
    if (std::getenv(k.c_str()) == nullptr && ::setenv(k.c_str(), v.c_str(), 0) == 0) out.set.emplace_back(k, v);
  }
  return out;
}

}  // namespace vx::dotenv
