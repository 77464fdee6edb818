#include "lib/aws/ini.h"

#include <cctype>

#include "lib/base/text.h"

namespace vx::aws {

namespace {}  // namespace

std::string IniSection::Get(std::string_view key) const {
  auto it = values.find(std::string(key));
  return it == values.end() ? "" : it->second;
}

std::string IniSection::GetNested(std::string_view key, std::string_view sub) const {
  auto it = nested.find(std::string(key));
  if (it == nested.end()) return "";
  auto jt = it->second.find(std::string(sub));
  return jt == it->second.end() ? "" : jt->second;
}

const IniSection* IniFile::Find(const std::string& name) const {
  auto it = sections.find(name);
  return it == sections.end() ? nullptr : &it->second;
}

Result<IniFile> ParseIni(std::string_view text, std::string_view filename) {
  IniFile file;
  IniSection* section = nullptr;
  std::string last_key;     // key of the previous property line
  bool last_empty = false;  // its value was empty: indented lines nest under it
  int lineno = 0;
  auto fail = [&](const std::string& what) {
    return Fail(std::string(filename) + ":" + std::to_string(lineno) + ": " + what);
  };
  size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineno;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    bool indented = std::isspace(static_cast<unsigned char>(raw.front()));

    if (line.front() == '[') {
      // The header runs to the last ']' of the line; text after it is
      // ignored, as the AWS tools read "[default] old" as [default].
      auto close = line.rfind(']');
      if (close == std::string_view::npos) return fail("section header without closing ']'");
      std::string name(Trim(line.substr(1, close - 1)));
      if (name.empty()) return fail("empty section name");
      section = &file.sections[name];
      last_key.clear();
      last_empty = false;
      continue;
    }
    if (!section) return fail("property outside of a section");

    if (indented && !last_key.empty()) {
      auto eq = line.find('=');
      if (last_empty) {
        if (eq == std::string_view::npos) return fail("expected \"key = value\" in nested section");
        std::string k = ToLower(Trim(line.substr(0, eq)));
        if (k.empty()) return fail("empty key");
        section->nested[last_key][k] = std::string(Trim(line.substr(eq + 1)));
      } else {
        // A continuation line of a multi-line value.
        section->values[last_key] += "\n" + std::string(line);
      }
      continue;
    }
    // "key = value" or "key: value", whichever separator comes first.
    auto eq = line.find_first_of("=:");
    if (eq == std::string_view::npos) return fail("expected \"key = value\"");
    std::string k = ToLower(Trim(line.substr(0, eq)));
    if (k.empty()) return fail("empty key");
    std::string v(Trim(line.substr(eq + 1)));
    last_key = k;
    last_empty = v.empty();
    section->values[k] = std::move(v);
    if (last_empty) section->nested[k];
  }
  return file;
}

}  // namespace vx::aws
