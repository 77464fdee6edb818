#include "pkg/table/table.h"

#include <algorithm>

namespace vx::table {
namespace {

struct Cell {
  std::string text;
  size_t width = 0;  // in runes
};
using Line = std::vector<Cell>;

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Splits into lines of cells. Every cell but the last of a line ended in a
// tab; the last one is the text after the last tab.
std::vector<Line> Parse(std::string_view text) {
  std::vector<Line> lines;
  Line cur;
  std::string cell;
  for (char c : text) {
    if (c == '\t') {
      cur.push_back({cell, RuneCount(cell)});
      cell.clear();
    } else if (c == '\n') {
      cur.push_back({cell, RuneCount(cell)});
      cell.clear();
      lines.push_back(std::move(cur));
      cur.clear();
    } else {
      cell += c;
    }
  }
  // Unterminated trailing text is a last line without a newline.
  if (!cell.empty() || !cur.empty()) {
    cur.push_back({cell, RuneCount(cell)});
    lines.push_back(std::move(cur));
  }
  return lines;
}

class Formatter {
 public:
  Formatter(const std::vector<Line>& lines, int min_width, int padding, bool last_has_newline)
      : lines_(lines), min_width_(min_width), padding_(padding), last_has_newline_(last_has_newline) {}

  std::string Run() {
    Format(0, lines_.size());
    return out_;
  }

 private:
  // Column blocks: consecutive lines that have a cell in the current column
  // are aligned together; columns to the right are formatted recursively.
  void Format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t i = line0; i < line1; ++i) {
      if (column + 1 >= lines_[i].size()) continue;
      WriteLines(line0, i);
      line0 = i;
      size_t width = min_width_;
      for (; i < line1; ++i) {
        if (column + 1 >= lines_[i].size()) break;
        width = std::max(width, lines_[i][column].width + padding_);
      }
      widths_.push_back(width);
      Format(line0, i);
      widths_.pop_back();
      line0 = i;  // the line that ended the block has no cell here
    }
    WriteLines(line0, line1);
  }

  void WriteLines(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out_ += line[j].text;
        if (j < widths_.size() && line[j].width < widths_[j]) out_.append(widths_[j] - line[j].width, ' ');
      }
      if (i + 1 < lines_.size() || last_has_newline_) out_ += '\n';
    }
  }

  const std::vector<Line>& lines_;
  size_t min_width_;
  size_t padding_;
  bool last_has_newline_;
  std::vector<size_t> widths_;
  std::string out_;
};

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Join(const std::vector<std::string>& cells) {
  std::string s;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) s += '\t';
    s += cells[i];
  }
  return s + "\n";
}

}  // namespace

std::string Align(std::string_view text, int min_width, int padding) {
  std::vector<Line> lines = Parse(text);
  bool last_has_newline = !text.empty() && text.back() == '\n';
  return Formatter(lines, min_width, padding, last_has_newline).Run();
}

void Table::Columns(const std::vector<std::string>& names) {
  std::vector<std::string> up;
  for (const auto& n : names) up.push_back(Upper(n));
  buf_ += Join(up);
}

void Table::Row(const std::vector<std::string>& cells) { buf_ += Join(cells); }

Status Table::Flush() {
  std::string text = Align(buf_);
  buf_.clear();
  out_ << text;
  out_.flush();
  if (!out_) return Fail("writing table: output stream failed");
  return Ok();
}

}  // namespace vx::table
