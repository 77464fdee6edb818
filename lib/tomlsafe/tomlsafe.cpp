#include "lib/tomlsafe/tomlsafe.h"

#include <cctype>
#include <cstdint>

#include <fmt/format.h>

namespace vx::tomlsafe {
namespace {

// toml++ 3.3 assumes (undefined behaviour without assertions) that a table
// header's "[" or "[[" is followed by a key or "]". Lines that break that
// are refused before parsing; the file format has no arrays or multi-line
// strings where such a line could legitimately appear.
Status CheckTableHeaders(const std::string& text) {
  size_t line_no = 1;
  for (size_t pos = 0; pos <= text.size(); ++line_no) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t i = text.find_first_not_of(" \t", pos);
    if (i < end && text[i] == '[') {
      ++i;
      if (i < end && text[i] == '[') ++i;
      while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
      char c = i < end ? text[i] : '\n';
      bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '"' || c == '\'' ||
                c == ']' || (i == text.size());
      if (!ok) return Fail(fmt::format("toml: line {}: a table header needs a key", line_no));
    }
    pos = end + 1;
  }
  return Ok();
}

// toml++ 3.3 reaches an "unreachable" branch (undefined behaviour without
// assertions) for some characters outside ASCII wherever it looks for white
// space, which it may do on a malformed line even inside what was meant as
// a string. So the parser only ever sees ASCII: characters outside ASCII in
// double-quoted strings become \u escapes, in comments question marks, and
// anywhere else (literal strings included) the file is refused.
// toml++ 3.3 also assumes (an assertion, undefined behaviour without it)
// that where an array expects a value, after "[" or ",", no "}" comes; TOML
// never allows one there, so such a file is refused as well.
Result<std::string> ToASCII(const std::string& t) {
  std::string out;
  out.reserve(t.size());
  size_t line = 1;
  auto at = [&](size_t i, std::string_view s) { return t.compare(i, s.size(), s) == 0; };
  auto refuse = [&](const char* where) {
    return Fail(fmt::format("toml: line {}: characters outside ASCII are not allowed {}", line, where));
  };
  // Appends the UTF-8 sequence at t[i] as an escape; advances i to its last byte.
  auto escape = [&](size_t& i) -> bool {
    unsigned char b0 = static_cast<unsigned char>(t[i]);
    int n = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
    if (n < 0 || i + static_cast<size_t>(n) >= t.size()) return false;
    uint32_t cp = b0 & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      unsigned char b = static_cast<unsigned char>(t[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    out += cp > 0xFFFF ? fmt::format("\\U{:08X}", cp) : fmt::format("\\u{:04X}", cp);
    i += static_cast<size_t>(n);
    return true;
  };
  // The last character outside strings and comments that is not white space.
  char prev = '\n';
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '#') {
      for (; i < t.size() && t[i] != '\n'; ++i) out += static_cast<unsigned char>(t[i]) >= 0x80 ? '?' : t[i];
      if (i < t.size()) {
        out += '\n';
        ++line;
      }
    } else if (c == '"' || c == '\'') {
      prev = c;
      bool basic = c == '"';
      std::string_view quote = basic ? "\"\"\"" : "\'\'\'";
      bool multi = at(i, quote);
      size_t open = multi ? 3 : 1;
      out.append(t, i, open);
      i += open;
      for (; i < t.size(); ++i) {
        char d = t[i];
        if (d == '\n') {
          ++line;
          if (!multi) {
            out += d;
            break;
          }
        }
        if (static_cast<unsigned char>(d) >= 0x80) {
          if (!basic) return refuse("in single-quoted strings");
          if (!escape(i)) return Fail(fmt::format("toml: line {}: invalid UTF-8", line));
          continue;
        }
        if (basic && d == '\\' && i + 1 < t.size()) {
          if (static_cast<unsigned char>(t[i + 1]) >= 0x80)
            return Fail(fmt::format("toml: line {}: invalid escape sequence", line));
          out += d;
          out += t[++i];
          if (t[i] == '\n') ++line;
          continue;
        }
        if (d == c && (!multi || at(i, quote))) {
          out.append(t, i, multi ? 3 : 1);
          i += multi ? 2 : 0;
          break;
        }
        out += d;
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      return refuse("outside strings and comments");
    } else {
      if (c == '}' && (prev == '[' || prev == ','))
        return Fail(fmt::format("toml: line {}: a value is missing before '}}'", line));
      if (c == '\n') ++line;
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') prev = c;
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<toml::table> Parse(const std::string& text, std::string_view source) {
  // TOML allows no NUL anywhere, and toml++ 3.3 trips over one in a table
  // header (an assertion, undefined behaviour without it).
  if (auto nul = text.find('\0'); nul != std::string::npos)
    return Fail(fmt::format("toml: a NUL byte at offset {} is not allowed", nul));
  if (auto st = CheckTableHeaders(text); !st) return Fail(st.error());
  auto ascii = ToASCII(text);
  if (!ascii) return Fail(ascii.error());
  try {
    return toml::parse(*ascii, source);
  } catch (const toml::parse_error& e) {
    return Fail(
        fmt::format("toml: line {}, column {}: {}", e.source().begin.line, e.source().begin.column, e.description()));
  }
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Key(const std::string& k) {
  bool bare = !k.empty();
  for (unsigned char c : k)
    if (!(std::isalnum(c) || c == '_' || c == '-')) bare = false;
  return bare ? k : Quote(k);
}

}  // namespace vx::tomlsafe
