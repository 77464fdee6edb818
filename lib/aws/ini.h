// The INI dialect of the AWS shared config and credentials files:
// "[section]" headers (text after the closing bracket is ignored),
// "key = value" or "key: value" lines, full-line comments with "#" or ";",
// and nested properties — indented "key = value" lines under a key with an
// empty value (as in "s3 =\n  addressing_style = path"). Sections of the
// same header are merged, later values winning.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace vx::aws {

struct IniSection {
  std::map<std::string, std::string> values;  // keys lower-cased
  std::map<std::string, std::map<std::string, std::string>> nested;

  // Empty when absent.
  std::string Get(std::string_view key) const;
  std::string GetNested(std::string_view key, std::string_view sub) const;
  bool Has(std::string_view key) const { return values.count(std::string(key)) > 0; }
};

struct IniFile {
  std::map<std::string, IniSection> sections;  // by header text, trimmed
  const IniSection* Find(const std::string& name) const;
};

// Errors name the file and line: "~/.aws/config:3: ...".
Result<IniFile> ParseIni(std::string_view text, std::string_view filename);

}  // namespace vx::aws
