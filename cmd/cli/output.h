// What list and show commands print on standard output: their default text,
// or with --output json|yaml one document (records with stable field names)
// and nothing else, or with --output name one name per line. Writes are
// checked: a closed or full standard output is the command's error, not a
// silent success.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/cli/context.h"

namespace vx::cli {

enum class Format { Text, JSON, YAML, Name };

struct Output {
  Format format = Format::Text;
  bool no_headers = false;  // --no-headers: tables without their header line
  // True when a document (json or yaml) replaces the command's text.
  explicit operator bool() const { return format == Format::JSON || format == Format::YAML; }
};

// --output and --no-headers. "json" and "yaml" everywhere --output is
// declared, "name" only where the command lists named things (`lists`);
// any other value is an error naming the flag.
Result<Output> OutputOf(const CommandContext& c, bool lists = false);

// Writes text to standard output and flushes it.
Status WriteStdout(std::string_view text);

// One document, as JSON (indented) or YAML, then a newline. Bytes that are
// not UTF-8 become U+FFFD.
Status PrintDocument(const Output& o, const nlohmann::ordered_json& doc);
Status PrintJSON(const nlohmann::json& doc);
Status PrintJSON(const nlohmann::ordered_json& doc);

// Rows as an aligned table (its header line unless --no-headers), or with
// --output name the first cell of each row, one per line.
Status PrintRows(const Output& o, std::ostream& out, const std::vector<std::string>& columns,
                 const std::vector<std::vector<std::string>>& rows);

}  // namespace vx::cli
