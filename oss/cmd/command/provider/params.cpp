#include "oss/cmd/command/provider/params.h"

#include <cctype>

namespace vx::oss::cmd::provider {

namespace {

constexpr std::string_view kHandlerPrefix = "vx-handler-";

std::string SingleQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::string DefaultHandlerID(const registry::Provider& p) {
  return std::string(kHandlerPrefix) + p.publisher + "-" + p.name;
}

std::string DefaultTargetGroupID(const std::string& handler_id) {
  if (handler_id.size() > 10 && handler_id.starts_with(kHandlerPrefix)) return handler_id.substr(kHandlerPrefix.size());
  return handler_id;
}

std::string PascalCase(const std::string& key) {
  std::string out;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('_', start);
    if (end == std::string::npos) end = key.size();
    std::string piece = key.substr(start, end - start);
    if (!piece.empty()) {
      piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
      out += piece;
    }
    start = end + 1;
  }
  return out;
}

std::string ParameterKey(const std::string& key, bool secret) { return PascalCase(key) + (secret ? "Secret" : ""); }

std::string SecretName(const registry::Provider& p, const std::string& handler_id, const std::string& key) {
  return "/velmora/provider/" + p.publisher + "/" + p.name + "/" + handler_id + "/" + key;
}

Result<std::map<std::string, std::string>> ParseConfigValues(const std::vector<std::string>& items) {
  std::map<std::string, std::string> out;
  for (const auto& item : items) {
    auto eq = item.find('=');
    if (eq == std::string::npos)
      return Fail("invalid config argument (expected format is --config key=value): " + item);
    out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return out;
}

std::string ShellWord(const std::string& s) {
  bool bare = !s.empty();
  for (unsigned char c : s)
    if (!(std::isalnum(c) || std::string_view("-_./:@=,+%").find(static_cast<char>(c)) != std::string_view::npos))
      bare = false;
  return bare ? s : SingleQuoted(s);
}

std::string ShellQuoted(const std::string& s) {
  // Inside double quotes the shell still expands $, `, \ and ! (history).
  if (s.find_first_of("\"$`\\!\n") == std::string::npos) return "\"" + s + "\"";
  return SingleQuoted(s);
}

}  // namespace vx::oss::cmd::provider
