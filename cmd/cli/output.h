// What list and show commands print on standard output: their default text,
// or with --output json one JSON document (records with stable field names)
// and nothing else. Writes are checked: a closed or full standard output is
// the command's error, not a silent success.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "cmd/cli/context.h"

namespace vx::cli {

// True for --output json; false when the flag is not set or not declared;
// an error naming the flag for any other value.
Result<bool> WantJSON(const CommandContext& c);

// Writes text to standard output and flushes it.
Status WriteStdout(std::string_view text);

// One JSON document, indented, then a newline. Bytes that are not UTF-8
// become U+FFFD.
Status PrintJSON(const nlohmann::json& doc);
Status PrintJSON(const nlohmann::ordered_json& doc);

}  // namespace vx::cli
