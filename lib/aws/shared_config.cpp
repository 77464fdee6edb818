#include "lib/aws/shared_config.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "lib/base/files.h"
#include "lib/base/text.h"

namespace vx::aws {

namespace {
// A missing file is an empty one; one that cannot be read is an error that
// names the file and the reason (the AWS CLI would skip it silently).
Result<IniFile> ReadIni(const std::string& path, const char* what) {
  auto text = ReadFile(path);
  if (!text) {
    if (text.error().Is(ErrFileNotFound)) return IniFile{};
    std::error_code ec;
    std::string why = std::filesystem::is_directory(path, ec) ? "it is a directory" : text.error().Text();
    if (auto colon = why.rfind(": "); colon != std::string::npos) why = ToLower(why.substr(colon + 2));
    return Fail("cannot read the AWS " + std::string(what) + " file " + path + ": " + why);
  }
  return ParseIni(*text, path);
}

void MergeInto(IniSection& into, const IniSection& from) {
  for (const auto& [k, v] : from.values) into.values[k] = v;
  for (const auto& [k, v] : from.nested) into.nested[k] = v;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
}  // namespace

std::optional<std::vector<std::string>> SplitHeaderWords(std::string_view h) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false;
  for (size_t i = 0; i < h.size(); ++i) {
    char c = h[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (in_word) words.push_back(std::move(cur));
      cur.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      auto end = h.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      cur.append(h.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < h.size() && h[j] != '"'; ++j) {
        if (h[j] == '\\' && j + 1 < h.size() && (h[j + 1] == '"' || h[j + 1] == '\\')) ++j;
        cur.push_back(h[j]);
      }
      if (j >= h.size()) return std::nullopt;
      i = j;
    } else if (c == '\\') {
      if (i + 1 >= h.size()) return std::nullopt;
      cur.push_back(h[++i]);
    } else {
      cur.push_back(c);
    }
  }
  if (in_word) words.push_back(std::move(cur));
  return words;
}

std::string ExpandPath(const std::string& path) {
  std::string in = ExpandHome(path), out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '$') {
      out.push_back(in[i]);
      continue;
    }
    size_t start = i + 1, end;
    std::string name;
    if (start < in.size() && in[start] == '{') {
      end = in.find('}', start + 1);
      if (end == std::string::npos) {
        out.push_back('$');
        continue;
      }
      name = in.substr(start + 1, end - start - 1);
    } else {
      end = start;
      while (end < in.size() && IsNameChar(in[end])) ++end;
      name = in.substr(start, end - start);
      --end;
    }
    const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
    if (v) {
      out += v;
    } else {
      out += in.substr(i, end - i + 1);
    }
    i = end;
  }
  return out;
}

void IndexConfigSections(SharedConfig& sc) {
  // "[default]" is read before "[profile default]" and wins over it.
  const IniSection* plain_default = sc.config.Find("default");
  for (const auto& [header, section] : sc.config.sections) {
    if (header == "default") continue;
    auto words = SplitHeaderWords(header);
    if (!words || words->size() != 2) continue;
    const std::string& kind = (*words)[0];
    const std::string& name = (*words)[1];
    if (kind == "profile") MergeInto(sc.profiles[name], section);
    else if (kind == "sso-session") MergeInto(sc.sso_sessions[name], section);
    else if (kind == "services") MergeInto(sc.services[name], section);
  }
  if (plain_default) sc.profiles["default"] = *plain_default;
}

std::optional<Profile> SharedConfig::FindProfile(const std::string& name) const {
  auto conf = profiles.find(name);
  const IniSection* cred = credentials.Find(name);
  if (conf == profiles.end() && !cred) return std::nullopt;
  Profile p;
  p.name = name;
  if (conf != profiles.end()) p.config_section = conf->second;
  if (cred) p.credentials_section = *cred;
  p.section = p.config_section;
  MergeInto(p.section, p.credentials_section);
  return p;
}

const IniSection* SharedConfig::SsoSession(const std::string& name) const {
  auto it = sso_sessions.find(name);
  return it == sso_sessions.end() ? nullptr : &it->second;
}
const IniSection* SharedConfig::Services(const std::string& name) const {
  auto it = services.find(name);
  return it == services.end() ? nullptr : &it->second;
}

Result<SharedConfig> LoadSharedConfig() {
  SharedConfig sc;
  sc.config_path = Getenv("AWS_CONFIG_FILE");
  if (sc.config_path.empty()) sc.config_path = "~/.aws/config";
  sc.credentials_path = Getenv("AWS_SHARED_CREDENTIALS_FILE");
  if (sc.credentials_path.empty()) sc.credentials_path = "~/.aws/credentials";
  sc.config_path = ExpandPath(sc.config_path);
  sc.credentials_path = ExpandPath(sc.credentials_path);
  auto conf = ReadIni(sc.config_path, "config");
  if (!conf) return Fail(conf.error());
  auto cred = ReadIni(sc.credentials_path, "credentials");
  if (!cred) return Fail(cred.error());
  sc.config = std::move(*conf);
  sc.credentials = std::move(*cred);
  IndexConfigSections(sc);
  return sc;
}

}  // namespace vx::aws
