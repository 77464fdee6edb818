// Aligned plain-text tables for listings on standard output.
//
//   table::Table t(std::cout);
//   t.Columns({"Name", "Value"});
//   t.Row({"verbose", "false"});
//   return t.Flush();
//
// Cells are separated by tabs and buffered until Flush, which pads every
// column to its widest cell plus 5 blanks (at least 10 characters). The
// text after the last tab of a line is not padded.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace vx::table {

class Table {
 public:
  explicit Table(std::ostream& out) : out_(out) {}

  // One header line: each text upper-cased, joined by tabs.
  void Columns(const std::vector<std::string>& names);
  // One line: the texts unchanged, joined by tabs.
  void Row(const std::vector<std::string>& cells);
  // Writes raw text (cells end at tabs, lines at newlines).
  void Write(std::string_view text) { buf_ += text; }
  // Writes the aligned result; fails when the stream does.
  Status Flush();

 private:
  std::ostream& out_;
  std::string buf_;
};

// The column alignment on its own: Go's text/tabwriter with minimum width
// 10, tab width 1, padding 5, blank padding and no flags.
std::string Align(std::string_view text, int min_width = 10, int padding = 5);

}  // namespace vx::table
