#include "pesk/pesklog/gofloat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vx::pesk {
namespace {

// Shortest round-trip decimal digits of |v| and the position of the
// decimal point (value = 0.d1d2... * 10^dp), as Go's decimalSlice.
struct Digits {
  std::string d;
  int dp = 0;
};

Digits Shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string s(buf, r.ptr);
  Digits out;
  size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  int exp = std::atoi(s.c_str() + e + 1);
  for (char c : mant)
    if (c != '.') out.d += c;
  while (out.d.size() > 1 && out.d.back() == '0') out.d.pop_back();
  if (out.d == "0") {
    out.d.clear();
    out.dp = 0;
  } else {
    out.dp = exp + 1;
  }
  return out;
}

std::string ExpForm(const Digits& g, bool neg, char e) {
  std::string out = neg ? "-" : "";
  if (g.d.empty()) {
    out += "0";
    out += e;
    out += "+00";
    return out;
  }
  out += g.d[0];
  if (g.d.size() > 1) out += "." + g.d.substr(1);
  int exp = g.dp - 1;
  out += e;
  out += exp < 0 ? '-' : '+';
  int a = std::abs(exp);
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

std::string FixedForm(const Digits& g, bool neg) {
  std::string out = neg ? "-" : "";
  int nd = static_cast<int>(g.d.size());
  if (g.dp > 0) {
    for (int i = 0; i < g.dp; ++i) out += i < nd ? g.d[i] : '0';
  } else {
    out += '0';
  }
  if (nd > g.dp) {
    out += '.';
    for (int i = g.dp; i < nd; ++i) out += i < 0 ? '0' : g.d[i];
  }
  return out;
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  bool neg = std::signbit(v);
  if (prec < 0) {
    Digits g = Shortest(v);
    switch (fmt) {
      case 'e':
      case 'E': return ExpForm(g, neg, fmt);
      case 'f': {
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return std::string(buf, r.ptr);
      }
      default: {
        int exp = g.dp - 1;
        if (!g.d.empty() && (exp < -4 || exp >= 6)) return ExpForm(g, neg, fmt == 'G' ? 'E' : 'e');
        return FixedForm(g, neg);
      }
    }
  }
  char spec[8] = {'%', '.', '*', fmt, 0};
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, spec, prec, v);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, n);
  std::string big(n + 1, '\0');
  std::snprintf(big.data(), big.size(), spec, prec, v);
  big.resize(n);
  return big;
}

}  // namespace vx::pesk
