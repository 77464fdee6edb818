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
// never allows one there, so such a file is refused as well. Likewise a value
// of ten characters that starts with a digit and has '-' at the places of a
// date's, followed by a blank: the parser then reads on for a time of day and
// may assume what it does not check. Unless those ten characters are a date
// (YYYY-MM-DD), TOML allows no such value, so it is refused.
class AsciiRewriter {
 public:
  explicit AsciiRewriter(const std::string& text) : t_(text) { out_.reserve(text.size()); }

  Result<std::string> Run() {
    for (i_ = 0; i_ < t_.size(); ++i_) {
      char c = t_[i_];
      Status st = Ok();
      if (c == '#') Comment();
      else if (c == '"' || c == '\'') st = QuotedString(c);
      else st = Plain(c);
      if (!st) return Fail(st.error());
    }
    return std::move(out_);
  }

 private:
  // Each step consumes from t_[i_] and leaves i_ on the last byte it took.

  // Up to the end of the line; characters outside ASCII become '?'.
  void Comment() {
    for (; i_ < t_.size() && t_[i_] != '\n'; ++i_) out_ += static_cast<unsigned char>(t_[i_]) >= 0x80 ? '?' : t_[i_];
    if (i_ < t_.size()) {
      out_ += '\n';
      ++line_;
    }
  }

  // A basic ("...", """...""") or literal ('...', '''...''') string, up to
  // its closing quote or, for a one-line string, the end of the line.
  Status QuotedString(char quote_char) {
    prev_ = quote_char;
    const bool basic = quote_char == '"';
    const std::string_view quote = basic ? "\"\"\"" : "\'\'\'";
    const bool multi = At(quote);
    const size_t open = multi ? 3 : 1;
    out_.append(t_, i_, open);
    i_ += open;
    for (; i_ < t_.size(); ++i_) {
      char d = t_[i_];
      if (d == '\n') {
        ++line_;
        if (!multi) {
          out_ += d;
          break;
        }
      }
      if (static_cast<unsigned char>(d) >= 0x80) {
        if (!basic) return Refuse("in single-quoted strings");
        if (!EscapeUTF8()) return Fail(fmt::format("toml: line {}: invalid UTF-8", line_));
        continue;
      }
      if (basic && d == '\\' && i_ + 1 < t_.size()) {
        if (static_cast<unsigned char>(t_[i_ + 1]) >= 0x80)
          return Fail(fmt::format("toml: line {}: invalid escape sequence", line_));
        out_ += d;
        out_ += t_[++i_];
        if (t_[i_] == '\n') ++line_;
        continue;
      }
      if (d == quote_char && (!multi || At(quote))) {
        out_.append(t_, i_, multi ? 3 : 1);
        i_ += multi ? 2 : 0;
        break;
      }
      out_ += d;
    }
    return Ok();
  }

  // Outside strings and comments only ASCII, no '}' where a value is due,
  // and no value shaped like a date that is none.
  Status Plain(char c) {
    if (static_cast<unsigned char>(c) >= 0x80) return Refuse("outside strings and comments");
    if (c == '}' && (prev_ == '[' || prev_ == ','))
      return Fail(fmt::format("toml: line {}: a value is missing before '}}'", line_));
    if (prev_ == '=' && IsDigit(c) && DateShapedNonDate())
      return Fail(fmt::format("toml: line {}: a value that looks like a date is not one", line_));
    if (c == '\n') ++line_;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') prev_ = c;
    out_ += c;
    return Ok();
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // At t_[i_]: one bare value of ten characters with '-' at 4 and 7, then
  // a blank, that is not a date of digits.
  bool DateShapedNonDate() const {
    if (i_ + 10 >= t_.size() || t_[i_ + 4] != '-' || t_[i_ + 7] != '-' || t_[i_ + 10] != ' ') return false;
    bool date = true;
    for (size_t k = 0; k < 10; ++k) {
      const char d = t_[i_ + k];
      // One bare value: what ends a value ends the shape.
      if (std::string_view(" \t\r\n#,]}\"'").find(d) != std::string_view::npos) return false;
      if (k != 4 && k != 7 && !IsDigit(d)) date = false;
    }
    return !date;
  }

  // Appends the UTF-8 sequence at t_[i_] as an escape; false when it is
  // not valid UTF-8.
  bool EscapeUTF8() {
    unsigned char b0 = static_cast<unsigned char>(t_[i_]);
    int n = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
    if (n < 0 || i_ + static_cast<size_t>(n) >= t_.size()) return false;
    uint32_t cp = b0 & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      unsigned char b = static_cast<unsigned char>(t_[i_ + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    out_ += cp > 0xFFFF ? fmt::format("\\U{:08X}", cp) : fmt::format("\\u{:04X}", cp);
    i_ += static_cast<size_t>(n);
    return true;
  }

  bool At(std::string_view s) const { return t_.compare(i_, s.size(), s) == 0; }

  Status Refuse(const char* where) const {
    return Fail(fmt::format("toml: line {}: characters outside ASCII are not allowed {}", line_, where));
  }

  const std::string& t_;
  std::string out_;
  size_t i_ = 0;
  size_t line_ = 1;
  // The last character outside strings and comments that is not white space.
  char prev_ = '\n';
};

Result<std::string> ToASCII(const std::string& t) { return AsciiRewriter(t).Run(); }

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
