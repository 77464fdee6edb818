#include "pesk/pesklog/console_encoder.h"

#include <cmath>

#include "pesk/ansi/ansi.h"
#include "pesk/pesklog/gofloat.h"
#include "pesk/pesklog/utf8.h"

namespace vx::pesk {
namespace {

constexpr std::string_view kInvalidEscape = "\\ufffd";

struct Palette {
  std::string reset = ansi::ColorCode("reset");
  std::string grey = ansi::ColorCode("240");
  std::string debug = ansi::ColorCode("black+h");
  std::string info = ansi::ColorCode("white");
  std::string warn = ansi::ColorCode("yellow");
  std::string error = ansi::ColorCode("red");
  std::string success = ansi::ColorCode("green");

  const std::string& ForLevel(Level l) const {
    switch (l) {
      case Level::Debug: return debug;
      case Level::Info: return info;
      case Level::Warn: return warn;
      default: return static_cast<int>(l) < static_cast<int>(Level::Debug) ? grey : error;
    }
  }
};

const Palette& Colors() {
  static const Palette p;
  return p;
}

std::string_view Symbol(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "i";
    case Level::Warn: return "!";
    case Level::Error: return "✘";
    case Level::DPanic: return "DPANIC";
    case Level::Panic: return "PANIC";
    case Level::Fatal: return "FATAL";
  }
  return {};
}

}  // namespace

void LtsvEncoder::AddElementSeparator() {
  if (skip_next_element_separator_) {
    skip_next_element_separator_ = false;
    return;
  }
  if (buf_.empty()) return;
  char last = buf_.back();
  if (nesting_ > 0) {
    if (last != '{' && last != '[') buf_ += ',';
    return;
  }
  if (last_element_was_multiline_) {
    last_element_was_multiline_ = false;
    if (last != '\n' && last != '\r') buf_ += '\n';
    return;
  }
  if (last != '\t') buf_ += '\t';
}

void LtsvEncoder::SafeAddString(std::string_view s) {
  for (size_t i = 0, sz = 0; i < s.size(); i += sz) {
    char32_t r = utf8::Decode(s, i, &sz);
    if (r == utf8::kInvalid && sz == 1) {
      buf_ += kInvalidEscape;
      continue;
    }
    switch (r) {
      case '\n':
      case '\r':
        if (allow_new_lines_) {
          buf_ += static_cast<char>(r);
          last_element_was_multiline_ = true;
        } else {
          buf_ += r == '\n' ? "\\n" : "\\r";
        }
        break;
      case '\t': buf_ += allow_tabs_ ? "\t" : "\\t"; break;
      default: buf_.append(s.substr(i, sz));
    }
  }
}

void LtsvEncoder::OpenNamespace(std::string_view name) {
  prefix_ += name;
  prefix_ += '.';
}

void LtsvEncoder::AddKey(std::string_view key) {
  AddElementSeparator();
  if (nesting_ == 0) buf_ += prefix_;
  if (key.empty()) key = "value";
  for (size_t i = 0, sz = 0; i < key.size(); i += sz) {
    char32_t r = utf8::Decode(key, i, &sz);
    if (r == utf8::kInvalid && sz == 1) buf_ += kInvalidEscape;
    else if (r == ':') buf_ += '_';
    else if (r == '\n') buf_ += "\\n";
    else if (r == '\r') buf_ += "\\r";
    else if (r == '\t') buf_ += "\\t";
    else buf_.append(key.substr(i, sz));
  }
  buf_ += ':';
  skip_next_element_separator_ = true;
}

void LtsvEncoder::AppendString(std::string_view s) {
  AddElementSeparator();
  if (allow_new_lines_ && s.find('\n') != std::string_view::npos) SafeAddString("\n");
  SafeAddString(s);
}

void LtsvEncoder::AppendRaw(std::string_view s) {
  AddElementSeparator();
  buf_ += s;
}

void LtsvEncoder::AppendValue(const Arg& a) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          AppendString(x);
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          AppendRaw(std::to_string(x));
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(x)) AppendRaw("\"NaN\"");
          else if (std::isinf(x)) AppendRaw(x > 0 ? "\"+Inf\"" : "\"-Inf\"");
          else AppendRaw(FormatFloat(x, 'f', -1));
        } else if constexpr (std::is_same_v<T, bool>) {
          AppendRaw(x ? "true" : "false");
        } else if constexpr (std::is_same_v<T, Arg::Duration>) {
          AppendString(FormatDuration(x));
        } else if constexpr (std::is_same_v<T, Arg::Time>) {
          // The console's time encoder writes nothing.
        } else if constexpr (std::is_same_v<T, Bytes>) {
          AddElementSeparator();
          SafeAddString(HexDump(x.data));
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const ArgList>>) {
          AddElementSeparator();
          buf_ += '[';
          ++nesting_;
          if (x)
            for (const Arg& el : *x) AppendValue(el);
          --nesting_;
          buf_ += ']';
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const ArgObject>>) {
          AddElementSeparator();
          buf_ += '{';
          ++nesting_;
          if (x)
            for (const auto& [k, v] : *x) {
              AddKey(k);
              AppendValue(v);
              skip_next_element_separator_ = false;
            }
          --nesting_;
          buf_ += '}';
        } else if constexpr (std::is_same_v<T, vx::Error>) {
          AppendString(x.Text());
        } else if constexpr (std::is_same_v<T, Redacted>) {
          AppendString("[redacted]");
        } else {
          AddElementSeparator();
          SafeAddString(Sprintf("%+v", std::vector<Arg>{a}));
        }
      },
      a.value());
}

void LtsvEncoder::AddField(const Field& f) {
  AddKey(f.key);
  AppendValue(f.value);
  skip_next_element_separator_ = false;
}

std::string HexDump(const std::vector<uint8_t>& data) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t off = 0; off < data.size(); off += 16) {
    char head[32];
    std::snprintf(head, sizeof head, "%08zx  ", off);
    out += head;
    std::string chars;
    for (size_t j = 0; j < 16; ++j) {
      if (off + j < data.size()) {
        uint8_t b = data[off + j];
        out += hex[b >> 4];
        out += hex[b & 0xF];
        chars += (b < 32 || b > 126) ? '.' : static_cast<char>(b);
      } else {
        out += "  ";
      }
      out += ' ';
      if (j == 7) out += ' ';
    }
    out += " |" + chars + "|\n";
  }
  return out;
}

void EncodeConsoleLine(std::string& line, const Entry& e, bool no_color, std::string_view context,
                       std::string_view stack) {
  const Palette& c = Colors();
  line.clear();
  if (!no_color) {
    line += c.reset;  // time slot; the time itself is not shown
    line += c.grey;
    line += c.reset;
    line += c.ForLevel(e.level);
  }
  if (e.logger == kNoPrefix) {
  } else if (e.logger == kSuccess) {
    if (!no_color) {
      line += c.reset;
      line += c.success;
    }
    line += "[✔]";
  } else if (auto sym = Symbol(e.level); !sym.empty()) {
    line += '[';
    line += sym;
    line += ']';
  }
  if (e.logger == kNoPrefix || line.empty()) line.clear();
  else line += ' ';

  LtsvEncoder enc(line);
  enc.SafeAddString(e.message);
  if (!e.fields.empty()) line += "  ";
  if (!no_color) {
    line += c.reset;
    line += c.grey;
  }
  for (const Field& f : e.fields) enc.AddField(f);
  if (!context.empty()) {
    enc.AddElementSeparator();
    line += context;
  }
  if (!stack.empty()) {
    line += '\n';
    line += stack;
  }
  if (!no_color) line += c.reset;
  line += '\n';
}

}  // namespace vx::pesk
