// Small byte-wise text helpers shared by the parsers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx {

// Lower case of each byte, as std::tolower sees it.
std::string ToLower(std::string_view s);

// Equal but for the case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b);

// Percent-encoding with upper-case hex of every byte except the unreserved
// characters of RFC 3986 (A-Z a-z 0-9 - _ . ~) and those in keep.
std::string PercentEncode(std::string_view s, std::string_view keep = {});

// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char c);

// Reads exactly n decimal digits at pos into *out; false when the text is
// shorter or a byte is not a digit.
bool ReadDigits(std::string_view s, size_t pos, size_t n, int* out);

}  // namespace vx
