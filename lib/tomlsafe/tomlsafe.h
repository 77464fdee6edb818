// Parsing TOML text from outside (a configuration file a user may have
// edited) with toml++ 3.3, which has undefined behaviour (assertions that
// release builds drop) on a few malformed inputs: a NUL byte, a table header
// "[" not followed by a key, and some characters outside ASCII where it looks
// for white space. Such input is refused, or made ASCII, before parsing.
#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "lib/base/error.h"

namespace vx::tomlsafe {

// Parses the text; errors read "toml: line L, column C: description".
Result<toml::table> Parse(const std::string& text, std::string_view source);

// Writing: a TOML basic string, and a key bare when it can be, else quoted.
std::string Quote(const std::string& s);
std::string Key(const std::string& k);

}  // namespace vx::tomlsafe
