#include "pkg/kubeconfig/yaml_emit.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <numeric>

namespace vx::kubeconfig {

namespace {

// Words YAML 1.1 resolves to booleans or null (kubectl's YAML reader does).
constexpr std::array<std::string_view, 13> kReservedWords = {"y",     "n",    "yes", "no",   "on",   "off", "true",
                                                             "false", "null", "~",   ".inf", ".nan", "<<"};

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool IsIndicator(char c) {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  return kIndicators.find(c) != std::string_view::npos;
}

// Unicode characters YAML reads as line breaks (NEL, LS, PS) or that a
// reader may drop (BOM): written as escapes, never as themselves.
constexpr std::string_view kSpecialUnicode[][2] = {
    {"\xc2\x85", "\\u0085"}, {"\xe2\x80\xa8", "\\u2028"}, {"\xe2\x80\xa9", "\\u2029"}, {"\xef\xbb\xbf", "\\ufeff"}};

// Plain-style syntax alone, without asking what the text resolves to.
bool PlainSyntaxAllowed(std::string_view s) {
  if (s.empty()) return false;
  for (const auto& special : kSpecialUnicode) {
    if (s.find(special[0]) != std::string_view::npos) return false;
  }
  if (IsIndicator(s.front()) || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == ':' && i + 1 < s.size() && s[i + 1] == ' ') return false;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return false;
  }
  return true;
}

bool LooksResolvable(std::string_view s) {
  for (auto w : kReservedWords) {
    if (EqualsFold(s, w)) return true;
  }
  if (EqualsFold(s, "+.inf") || EqualsFold(s, "-.inf")) return true;
  // Anything starting like a number: quoted, so no integer, float, octal,
  // hex or sexagesimal reading can apply.
  return StartsLikeNumber(s);
}

void Indent(std::string& out, int n) { out.append(static_cast<size_t>(n), ' '); }

void EmitScalarText(const Value& v, std::string& out) {
  switch (v.kind) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Sequence: out += "[]"; return;
    case Value::Kind::Mapping: out += "{}"; return;
    case Value::Kind::Scalar: break;
  }
  bool plain = v.style == Value::Style::Plain ? PlainSyntaxAllowed(v.text) : !NeedsQuotes(v.text);
  out += plain ? v.text : DoubleQuoted(v.text);
}

// YAML limits implicit keys to 1024 characters; longer ones are written
// in the explicit form ("? key" then ": value").
constexpr size_t kMaxImplicitKey = 1000;

std::string KeyText(const std::string& key) { return NeedsQuotes(key) ? DoubleQuoted(key) : key; }

bool IsBlock(const Value& v) {
  return (v.kind == Value::Kind::Mapping || v.kind == Value::Kind::Sequence) && !v.items.empty();
}

void EmitSequence(const Value& v, int indent, bool inline_first, std::string& out);

// A mapping at the given indentation; with inline_first the first key goes
// on the current line (after a sequence dash).
void EmitMapping(const Value& v, int indent, bool inline_first, std::string& out) {
  std::vector<size_t> order(v.keys.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v.keys[a] < v.keys[b]; });
  bool first = true;
  for (size_t i : order) {
    if (!(first && inline_first)) Indent(out, indent);
    first = false;
    const std::string key = KeyText(v.keys[i]);
    const bool explicit_key = key.size() > kMaxImplicitKey;
    if (explicit_key) {
      out += "? " + key + "\n";
      Indent(out, indent);
    } else {
      out += key;
    }
    out += ':';
    const Value& item = v.items[i];
    if (!item.alias.empty()) {
      out += " *" + item.alias + "\n";
      continue;
    }
    if (!item.anchor.empty()) out += " &" + item.anchor;
    if (!IsBlock(item)) {
      out += ' ';
      EmitScalarText(item, out);
      out += '\n';
    } else if (item.kind == Value::Kind::Mapping) {
      out += '\n';
      EmitMapping(item, indent + 2, false, out);
    } else {
      out += '\n';
      EmitSequence(item, explicit_key ? indent + 2 : indent, false, out);
    }
  }
}

void EmitSequence(const Value& v, int indent, bool inline_first, std::string& out) {
  bool first = true;
  for (const Value& item : v.items) {
    if (!(first && inline_first)) Indent(out, indent);
    first = false;
    out += "- ";
    if (!item.alias.empty()) {
      out += "*" + item.alias + "\n";
      continue;
    }
    if (!item.anchor.empty()) {
      out += "&" + item.anchor + (IsBlock(item) ? "\n" : " ");
      if (IsBlock(item)) {
        if (item.kind == Value::Kind::Mapping) EmitMapping(item, indent + 2, false, out);
        else EmitSequence(item, indent + 2, false, out);
        continue;
      }
    }
    if (!IsBlock(item)) {
      EmitScalarText(item, out);
      out += '\n';
    } else if (item.kind == Value::Kind::Mapping) {
      EmitMapping(item, indent + 2, true, out);
    } else {
      EmitSequence(item, indent + 2, true, out);
    }
  }
}

}  // namespace

bool StartsLikeNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') ++i;
  return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));
}

bool NeedsQuotes(std::string_view s) { return !PlainSyntaxAllowed(s) || LooksResolvable(s); }

std::string DoubleQuoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0xc2) {
      bool escaped = false;
      for (const auto& special : kSpecialUnicode) {
        if (s.substr(i, special[0].size()) == special[0]) {
          out += special[1];
          i += special[0].size() - 1;
          escaped = true;
          break;
        }
      }
      if (escaped) continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string EmitYAML(const Value& v) {
  std::string out;
  if (v.kind == Value::Kind::Mapping && !v.items.empty()) {
    EmitMapping(v, 0, false, out);
  } else if (v.kind == Value::Kind::Sequence && !v.items.empty()) {
    EmitSequence(v, 0, false, out);
  } else {
    EmitScalarText(v, out);
    out += '\n';
  }
  return out;
}

}  // namespace vx::kubeconfig
