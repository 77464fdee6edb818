// Go-style formatting (fmt.Sprintf, Sprint, Sprintln) over Arg values:
// verbs, flags, width and precision, and Go's texts for missing, extra and
// mismatched arguments ("%!d(MISSING)", "%!d(string=x)", "%!(EXTRA ...)").
#include <cmath>
#include <cstdio>
#include <ctime>

#include "lib/base/timefmt.h"
#include "pesk/pesklog/gofloat.h"
#include "pesk/pesklog/log.h"
#include "pesk/pesklog/utf8.h"

namespace vx::pesk {
namespace {

struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool plusV = false, sharpV = false;
  int width = -1;  // -1: none
  int prec = -1;   // -1: none
};

void Pad(std::string& out, std::string_view s, const Spec& sp, bool zeroOk = false) {
  int w = sp.width;
  int n = static_cast<int>(utf8::RuneCount(s));
  if (w <= n) {
    out += s;
    return;
  }
  char fill = (sp.zero && zeroOk && !sp.minus) ? '0' : ' ';
  if (sp.minus) {
    out += s;
    out.append(w - n, ' ');
  } else {
    out.append(w - n, fill);
    out += s;
  }
}

std::string_view TypeName(const Arg::Value& v) {
  switch (v.index()) {
    case 1: return "string";
    case 2: return "int";
    case 3: return "uint";
    case 4: return "float64";
    case 5: return "bool";
    case 6: return "time.Duration";
    case 7: return "time.Time";
    case 8: return "[]uint8";
    case 9: return "[]interface {}";
    case 10: return "struct";
    case 11: return "*errors.errorString";
    case 12: return "pesk.Redacted";
    default: return "<nil>";
  }
}

// Go's unicode.IsPrint, closely enough for log text: graphic characters
// and the ASCII space; other spaces, controls and format characters are not.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r < 0xA1) return false;  // C1 controls and NBSP
  if (r == 0xAD || r == 0x1680 || r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x2064) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r == 0xFFFE || r == 0xFFFF) return false;
  return true;
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  static const char* hex = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += hex[(v >> (4 * i)) & 0xF];
}

void QuoteRune(std::string& out, char32_t r, size_t size, std::string_view raw, char quote, bool ascii) {
  if (r == utf8::kInvalid && size == 1) {
    out += "\\x";
    AppendHex(out, static_cast<uint8_t>(raw[0]), 2);
    return;
  }
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    out += raw.substr(0, size);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

std::string Quote(std::string_view s, bool ascii) {
  std::string out = "\"";
  for (size_t i = 0, sz = 0; i < s.size(); i += sz) {
    char32_t r = utf8::Decode(s, i, &sz);
    QuoteRune(out, r, sz, s.substr(i), '"', ascii);
  }
  out += '"';
  return out;
}

bool CanBackquote(std::string_view s) {
  for (size_t i = 0, sz = 0; i < s.size(); i += sz) {
    char32_t r = utf8::Decode(s, i, &sz);
    if (r == utf8::kInvalid && sz == 1) return false;
    if (r == '`' || r == 0xFEFF) return false;
    if (r < ' ' && r != '\t') return false;
    if (r == 0x7F) return false;
  }
  return true;
}

std::string TruncateRunes(std::string_view s, int prec) {
  if (prec < 0) return std::string(s);
  size_t i = 0, sz = 0;
  for (int n = 0; i < s.size() && n < prec; i += sz, ++n) utf8::Decode(s, i, &sz);
  return std::string(s.substr(0, i));
}

void FmtHexBytes(std::string& out, std::string_view s, const Spec& sp, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  size_t n = s.size();
  if (sp.prec >= 0 && static_cast<size_t>(sp.prec) < n) n = sp.prec;
  std::string b;
  for (size_t i = 0; i < n; ++i) {
    if (sp.space && i > 0) b += ' ';
    if (sp.sharp && (sp.space || i == 0)) b += upper ? "0X" : "0x";
    uint8_t c = static_cast<uint8_t>(s[i]);
    b += hex[c >> 4];
    b += hex[c & 0xF];
  }
  Pad(out, b, sp);
}

void FmtString(std::string& out, std::string_view s, char verb, const Spec& sp) {
  switch (verb) {
    case 'v':
      if (sp.sharpV) {
        Pad(out, Quote(s, false), sp);
        return;
      }
      [[fallthrough]];
    case 's': Pad(out, TruncateRunes(s, sp.prec), sp, true); return;
    case 'q': {
      std::string t = TruncateRunes(s, sp.prec);
      if (sp.sharp && CanBackquote(t)) Pad(out, "`" + t + "`", sp);
      else Pad(out, Quote(t, sp.plus), sp);
      return;
    }
    case 'x':
    case 'X': FmtHexBytes(out, s, sp, verb == 'X'); return;
    default: break;
  }
}

void FmtInteger(std::string& out, uint64_t u, bool neg, int base, char verb, const Spec& sp) {
  const char* digs = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string d;
  if (!(sp.prec == 0 && u == 0)) {
    uint64_t x = u;
    do {
      d.insert(d.begin(), digs[x % base]);
      x /= base;
    } while (x);
  }
  int prec = -1;
  if (sp.prec >= 0) {
    prec = sp.prec;
  } else if (sp.zero && !sp.minus && sp.width > 0) {
    prec = sp.width;
    if (neg || sp.plus || sp.space) --prec;
  }
  while (prec > 0 && static_cast<int>(d.size()) < prec) d.insert(d.begin(), '0');
  std::string prefix;
  if (sp.sharp) {
    if (base == 8 && (d.empty() || d[0] != '0')) prefix = "0";
    if (base == 16) prefix = verb == 'X' ? "0X" : "0x";
    if (base == 2) prefix = "0b";
  }
  if (verb == 'O') prefix = "0o";
  std::string sign = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  Spec padSpec = sp;
  padSpec.zero = false;
  Pad(out, sign + prefix + d, padSpec);
}

bool FmtIntVerb(std::string& out, uint64_t u, bool neg, char verb, const Spec& sp) {
  switch (verb) {
    case 'v':
    case 'd': FmtInteger(out, u, neg, 10, verb, sp); return true;
    case 'b': FmtInteger(out, u, neg, 2, verb, sp); return true;
    case 'o':
    case 'O': FmtInteger(out, u, neg, 8, verb, sp); return true;
    case 'x':
    case 'X': FmtInteger(out, u, neg, 16, verb, sp); return true;
    case 'c': {
      std::string s;
      char32_t r = (neg || u > 0x10FFFF) ? utf8::kInvalid : static_cast<char32_t>(u);
      utf8::Append(s, r);
      Pad(out, s, sp);
      return true;
    }
    case 'q': {
      char32_t r = (neg || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) ? utf8::kInvalid : static_cast<char32_t>(u);
      std::string raw;
      utf8::Append(raw, r);
      std::string s = "'";
      QuoteRune(s, r, raw.size(), raw, '\'', sp.plus);
      s += "'";
      Pad(out, s, sp);
      return true;
    }
    case 'U': {
      std::string s = "U+";
      char buf[24];
      std::snprintf(buf, sizeof buf, "%04llX", static_cast<unsigned long long>(u));
      s += buf;
      if (sp.sharp && u <= 0x10FFFF && IsPrint(static_cast<char32_t>(u))) {
        s += " '";
        utf8::Append(s, static_cast<char32_t>(u));
        s += "'";
      }
      Pad(out, s, sp);
      return true;
    }
    default: return false;
  }
}

bool FmtFloatVerb(std::string& out, double v, char verb, const Spec& sp) {
  char f;
  int prec = sp.prec;
  switch (verb) {
    case 'v': f = 'g'; break;
    case 'g':
    case 'G':
    case 'e':
    case 'E': f = verb; break;
    case 'f':
    case 'F': f = 'f'; break;
    default: return false;
  }
  if (prec < 0 && (f == 'e' || f == 'E' || f == 'f')) prec = 6;
  std::string num = FormatFloat(v, f, prec);
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (sp.space && num[0] == '+' && !sp.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !sp.space && !sp.plus) num.erase(0, 1);
    Spec p = sp;
    p.zero = false;
    Pad(out, num, p);
    return true;
  }
  if (sp.plus || num[0] != '+') {
    if (sp.zero && !sp.minus && sp.width > static_cast<int>(num.size())) {
      out += num[0];
      out.append(sp.width - num.size(), '0');
      out.append(num, 1);
      return true;
    }
    Pad(out, num, sp);
    return true;
  }
  Pad(out, std::string_view(num).substr(1), sp, true);
  return true;
}

std::string TimeText(const Arg::Time& t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::string out = FormatUtcSeconds(static_cast<std::time_t>(secs), "%Y-%m-%d %H:%M:%S");
  return out + FractionText(frac) + " +0000 UTC";
}

void FmtArg(std::string& out, const Arg& a, char verb, const Spec& sp);

void BadVerb(std::string& out, const Arg& a, char verb) {
  out += "%!";
  out += verb;
  out += '(';
  if (a.value().index() == 0) {
    out += "<nil>";
  } else {
    out += TypeName(a.value());
    out += '=';
    FmtArg(out, a, 'v', Spec{});
  }
  out += ')';
}

void FmtArg(std::string& out, const Arg& a, char verb, const Spec& sp) {
  if (verb == 'T') {
    Pad(out, TypeName(a.value()), sp);
    return;
  }
  const auto& v = a.value();
  bool ok = std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          if (verb != 'v') return false;
          Pad(out, "<nil>", sp);
          return true;
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (verb != 'v' && verb != 's' && verb != 'q' && verb != 'x' && verb != 'X') return false;
          FmtString(out, x, verb, sp);
          return true;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          uint64_t u = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
          return FmtIntVerb(out, u, x < 0, verb, sp);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          return FmtIntVerb(out, x, false, verb, sp);
        } else if constexpr (std::is_same_v<T, double>) {
          return FmtFloatVerb(out, x, verb, sp);
        } else if constexpr (std::is_same_v<T, bool>) {
          if (verb != 'v' && verb != 't') return false;
          Pad(out, x ? "true" : "false", sp);
          return true;
        } else if constexpr (std::is_same_v<T, Arg::Duration>) {
          if (verb == 'v' || verb == 's' || verb == 'q') {
            FmtString(out, FormatDuration(x), verb, sp);
            return true;
          }
          int64_t n = x.count();
          uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
          return FmtIntVerb(out, u, n < 0, verb, sp);
        } else if constexpr (std::is_same_v<T, Arg::Time>) {
          if (verb != 'v' && verb != 's' && verb != 'q') return false;
          FmtString(out, TimeText(x), verb, sp);
          return true;
        } else if constexpr (std::is_same_v<T, Bytes>) {
          std::string_view s(reinterpret_cast<const char*>(x.data.data()), x.data.size());
          if (verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') {
            FmtString(out, s, verb, sp);
            return true;
          }
          out += '[';
          for (size_t i = 0; i < x.data.size(); ++i) {
            if (i) out += ' ';
            if (!FmtIntVerb(out, x.data[i], false, verb, sp)) BadVerb(out, Arg(x.data[i]), verb);
          }
          out += ']';
          return true;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const ArgList>>) {
          out += '[';
          for (size_t i = 0; x && i < x->size(); ++i) {
            if (i) out += ' ';
            FmtArg(out, (*x)[i], verb, sp);
          }
          out += ']';
          return true;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const ArgObject>>) {
          out += '{';
          for (size_t i = 0; x && i < x->size(); ++i) {
            if (i) out += ' ';
            if (sp.plusV) out += (*x)[i].first + ":";
            FmtArg(out, (*x)[i].second, verb, sp);
          }
          out += '}';
          return true;
        } else if constexpr (std::is_same_v<T, vx::Error>) {
          if (verb != 'v' && verb != 's' && verb != 'q' && verb != 'x' && verb != 'X') return false;
          FmtString(out, x.Text(), verb, sp);
          return true;
        } else if constexpr (std::is_same_v<T, Redacted>) {
          if (verb != 'v' && verb != 's' && verb != 'q') return false;
          FmtString(out, "[redacted]", verb, sp);
          return true;
        } else {
          return false;
        }
      },
      v);
  if (!ok) BadVerb(out, a, verb);
}

bool IsStringArg(const Arg& a) { return std::holds_alternative<std::string>(a.value()); }

// Widths, precisions and indexes above this are refused, as Go does.
constexpr int kMaxNum = 1000000;

// Reads a decimal number at i. A number past kMaxNum is no number: like Go,
// the rest of the format is consumed (it then reports a missing verb).
bool ReadNum(std::string_view f, size_t& i, int* out) {
  int num = 0;
  bool any = false;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (num > kMaxNum) {
      i = f.size();
      *out = 0;
      return false;
    }
    num = num * 10 + (f[i++] - '0');
    any = true;
  }
  *out = num;
  return any;
}

// Reads an integer argument for '*' width or precision.
bool IntArg(const std::vector<Arg>& args, size_t i, int* out) {
  if (i >= args.size()) return false;
  const auto& v = args[i].value();
  if (auto p = std::get_if<int64_t>(&v)) {
    if (*p > 1000000 || *p < -1000000) return false;
    *out = static_cast<int>(*p);
    return true;
  }
  if (auto p = std::get_if<uint64_t>(&v)) {
    if (*p > 1000000) return false;
    *out = static_cast<int>(*p);
    return true;
  }
  return false;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  auto frac = [](std::string& tail, uint64_t& v, int prec) {
    // Appends ".ddd" (trailing zeros dropped) for v / 10^prec, leaves the integer part in v.
    std::string f;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) f.insert(f.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) tail = "." + f + tail;
  };
  std::string out;
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    std::string unit;
    int prec;
    if (u < 1000ULL) prec = 0, unit = "ns";
    else if (u < 1000000ULL) prec = 3, unit = "µs";
    else prec = 6, unit = "ms";
    std::string tail = unit;
    frac(tail, u, prec);
    out = std::to_string(u) + tail;
  } else {
    std::string tail = "s";
    frac(tail, u, 9);
    out = std::to_string(u % 60) + tail;
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string FormatValue(const Arg& a) {
  std::string out;
  FmtArg(out, a, 'v', Spec{});
  return out;
}

std::string Sprint(const std::vector<Arg>& args) {
  std::string out;
  bool prevString = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool isString = IsStringArg(args[i]);
    if (i > 0 && !isString && !prevString) out += ' ';
    FmtArg(out, args[i], 'v', Spec{});
    prevString = isString;
  }
  return out;
}

std::string Sprintln(const std::vector<Arg>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    FmtArg(out, args[i], 'v', Spec{});
  }
  return out;
}

namespace {

// One pass of Sprintf over a format: literal text, then each directive as
// flags, an optional argument index, width, precision and the verb.
class Printer {
 public:
  Printer(std::string_view f, const std::vector<Arg>& args) : f_(f), args_(args) {}

  std::string Run() {
    while (i_ < f_.size()) {
      size_t lit = i_;
      while (i_ < f_.size() && f_[i_] != '%') ++i_;
      out_.append(f_.substr(lit, i_ - lit));
      if (i_ >= f_.size()) break;
      ++i_;  // skip '%'
      if (!Directive()) break;
    }
    if (!reordered_ && arg_ < args_.size()) WriteExtra();
    return std::move(out_);
  }

 private:
  // One directive after its '%'; false when the format ended inside it.
  bool Directive() {
    Spec sp = ReadFlags();
    bool good_index = ArgIndex();
    bool bad_width = !ReadWidth(&sp);
    bool bad_prec = false;
    if (At('.')) {
      ++i_;
      if (good_index) good_index = ArgIndex();
      bad_prec = !ReadPrecision(&sp);
    }
    if (good_index) good_index = ArgIndex();
    if (bad_width) out_ += "%!(BADWIDTH)";
    if (bad_prec) out_ += "%!(BADPREC)";
    if (i_ >= f_.size()) {
      out_ += "%!(NOVERB)";
      return false;
    }
    WriteVerb(sp, good_index);
    return true;
  }

  bool At(char c) const { return i_ < f_.size() && f_[i_] == c; }

  Spec ReadFlags() {
    Spec sp;
    for (; i_ < f_.size(); ++i_) {
      char c = f_[i_];
      if (c == '#') sp.sharp = true;
      else if (c == '0') sp.zero = !sp.minus;
      else if (c == '+') sp.plus = true;
      else if (c == '-') sp.minus = true, sp.zero = false;
      else if (c == ' ') sp.space = true;
      else break;
    }
    return sp;
  }

  // Reads "[n]" when present; false on a malformed or out-of-range index.
  bool ArgIndex() {
    if (!At('[')) return true;
    reordered_ = true;
    size_t j = i_ + 1;
    int n = 0;
    bool digits = false;
    while (j < f_.size() && f_[j] >= '0' && f_[j] <= '9') {
      if (n <= kMaxNum) n = n * 10 + (f_[j] - '0');  // past the limit it is a bad index anyway
      ++j, digits = true;
    }
    if (j >= f_.size() || f_[j] != ']' || !digits || n < 1 || static_cast<size_t>(n) > args_.size()) {
      // Skip to the closing bracket, as Go does, and report a bad index.
      while (j < f_.size() && f_[j] != ']') ++j;
      i_ = j < f_.size() ? j + 1 : j;
      return false;
    }
    arg_ = n - 1;
    i_ = j + 1;
    return true;
  }

  // A width from the format or from a '*' argument; false on a bad argument.
  bool ReadWidth(Spec* sp) {
    if (!At('*')) {
      int w = 0;
      if (ReadNum(f_, i_, &w)) sp->width = w;
      return true;
    }
    ++i_;
    int w;
    bool ok = IntArg(args_, arg_++, &w);
    if (ok) {
      sp->width = w;
      if (w < 0) sp->minus = true, sp->zero = false, sp->width = -w;
    }
    return ok;
  }

  bool ReadPrecision(Spec* sp) {
    if (!At('*')) {
      int p = 0;
      ReadNum(f_, i_, &p);
      sp->prec = p;
      return true;
    }
    ++i_;
    int p;
    bool ok = IntArg(args_, arg_++, &p);
    if (ok) sp->prec = p < 0 ? -1 : p;
    return ok;
  }

  void WriteVerb(Spec sp, bool good_index) {
    size_t vsz;
    char32_t verb_rune = utf8::Decode(f_, i_, &vsz);
    i_ += vsz;
    if (verb_rune == '%') {
      out_ += '%';
      return;
    }
    std::string verb_text(f_.substr(i_ - vsz, vsz));
    if (!good_index) {
      out_ += "%!" + verb_text + "(BADINDEX)";
      return;
    }
    if (arg_ >= args_.size()) {
      out_ += "%!" + verb_text + "(MISSING)";
      return;
    }
    char verb = vsz == 1 ? static_cast<char>(verb_rune) : '?';
    if (verb == 'v') {
      if (sp.sharp) sp.sharp = false, sp.sharpV = true;
      if (sp.plus) sp.plus = false, sp.plusV = true;
    }
    if (vsz != 1) {
      out_ += "%!" + verb_text + "(";
      out_ += TypeName(args_[arg_].value());
      out_ += '=';
      FmtArg(out_, args_[arg_], 'v', Spec{});
      out_ += ')';
    } else {
      FmtArg(out_, args_[arg_], verb, sp);
    }
    ++arg_;
  }

  // Arguments no directive used, as Go lists them.
  void WriteExtra() {
    out_ += "%!(EXTRA ";
    for (size_t k = arg_; k < args_.size(); ++k) {
      if (k > arg_) out_ += ", ";
      if (args_[k].value().index() == 0) {
        out_ += "<nil>";
      } else {
        out_ += TypeName(args_[k].value());
        out_ += '=';
        FmtArg(out_, args_[k], 'v', Spec{});
      }
    }
    out_ += ')';
  }

  std::string_view f_;
  const std::vector<Arg>& args_;
  std::string out_;
  size_t i_ = 0;
  size_t arg_ = 0;
  bool reordered_ = false;
};

}  // namespace

std::string Sprintf(std::string_view f, const std::vector<Arg>& args) { return Printer(f, args).Run(); }

}  // namespace vx::pesk
