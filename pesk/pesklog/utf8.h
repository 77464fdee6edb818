// Small UTF-8 helpers shared by the formatter and the encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vx::pesk::utf8 {

inline constexpr char32_t kInvalid = 0xFFFD;

// Decodes the rune at s[i]; *size is its length in bytes (1 for an invalid
// byte, which decodes as kInvalid). Rejects overlong forms and surrogates,
// as Go does.
inline char32_t Decode(std::string_view s, size_t i, size_t* size) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  *size = 1;
  if (c < 0x80) return c;
  size_t n = 0;
  char32_t r = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) n = 2, r = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, r = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, r = c & 0x07, min = 0x10000;
  else return kInvalid;
  if (i + n > s.size()) return kInvalid;
  for (size_t k = 1; k < n; ++k) {
    uint8_t cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return kInvalid;
    r = (r << 6) | (cc & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kInvalid;
  *size = n;
  return r;
}

inline void Append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Number of runes (invalid bytes count as one each).
inline size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, sz = 0; i < s.size(); i += sz, ++n) Decode(s, i, &sz);
  return n;
}

}  // namespace vx::pesk::utf8
