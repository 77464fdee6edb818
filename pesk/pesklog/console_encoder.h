// The console line encoder: one short line per entry with a symbol prefix,
// optional ANSI colours, and the fields in the ltsv layout (tab-separated
// key:value pairs; multi-line values on lines of their own).
#pragma once

#include <string>
#include <string_view>

#include "pesk/pesklog/log.h"

namespace vx::pesk {

// Field encoder over a line buffer that may already hold text.
class LtsvEncoder {
 public:
  explicit LtsvEncoder(std::string& buf) : buf_(buf) {}

  void AddField(const Field& f);
  // Text with invalid UTF-8 replaced and newlines tracked, no separator.
  void SafeAddString(std::string_view s);
  // The separator before a new element (tab, newline or comma).
  void AddElementSeparator();

  void OpenNamespace(std::string_view name);

 private:
  void AddKey(std::string_view key);
  void AppendValue(const Arg& v);
  void AppendString(std::string_view s);
  void AppendRaw(std::string_view s);  // separator, then the text unchanged

  std::string& buf_;
  bool allow_tabs_ = true;
  bool allow_new_lines_ = true;
  bool skip_next_element_separator_ = false;
  bool last_element_was_multiline_ = false;
  std::string prefix_;  // open namespaces, each followed by "."
  int nesting_ = 0;
};

// Writes the whole line for an entry into `line` (cleared first), ending in
// a newline. `context` holds already encoded logger fields, `stack` a trace.
void EncodeConsoleLine(std::string& line, const Entry& e, bool no_color, std::string_view context = {},
                       std::string_view stack = {});

// Go's encoding/hex Dump layout: offset, 16 bytes in hex, printable text.
std::string HexDump(const std::vector<uint8_t>& data);

}  // namespace vx::pesk
