// Whether a template text is a URL, by the grammar the standard URL parser
// applies: bodies written in YAML or JSON span several lines (control
// characters) or start with "Key:" (a colon in a scheme-less first path
// segment), so they never parse; https links do.
#include <cctype>
#include <string_view>

#include "stackdeploy/cfn/cfn.h"

namespace vx::stackdeploy::cfn {

namespace {

bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return false;
    i += 2;
  }
  return true;
}

bool ValidAuthority(std::string_view auth) {
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  if (!ValidEscapes(auth)) return false;
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return false;
    auth = auth.substr(close + 1);
    if (auth.empty()) return true;
    if (auth.front() != ':') return false;
    auth.remove_prefix(1);
    for (char c : auth)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  }
  if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
    for (char c : auth.substr(colon + 1))
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool IsTemplateURL(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    if (!ValidEscapes(s.substr(hash + 1))) return false;
    s = s.substr(0, hash);
  }
  if (s == "*") return true;
  bool has_scheme = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;  // missing protocol scheme
      has_scheme = true;
      s = s.substr(i + 1);
    }
    break;
  }
  if (auto q = s.find('?'); q != std::string_view::npos) s = s.substr(0, q);
  if (s.empty() || s.front() != '/') {
    if (has_scheme) return true;  // opaque
    auto first_segment = s.substr(0, s.find('/'));
    if (first_segment.find(':') != std::string_view::npos) return false;
    return ValidEscapes(s);
  }
  if (s.starts_with("//") && (has_scheme || !s.starts_with("///"))) {
    s.remove_prefix(2);
    auto slash = s.find('/');
    if (!ValidAuthority(s.substr(0, slash))) return false;
    s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
  }
  return ValidEscapes(s);
}

}  // namespace vx::stackdeploy::cfn
