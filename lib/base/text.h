// Small byte-wise text helpers shared by the parsers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// The bytes std::isspace counts as white space in the C locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// s without leading and trailing bytes of cut.
std::string_view Trim(std::string_view s, std::string_view cut = kWhiteSpace);
std::string_view TrimLeft(std::string_view s, std::string_view cut = kWhiteSpace);
std::string_view TrimRight(std::string_view s, std::string_view cut = kWhiteSpace);

// The lines of s split at each '\n' (a final '\n' gives a last empty line;
// '\r' is kept).
std::vector<std::string> SplitLines(std::string_view s);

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

// At most max bytes of s for a log line or an error text: s itself when it
// is short, else its first max bytes (not splitting a UTF-8 character) and
// "... (<n> bytes)". An answer body can be megabytes long.
std::string Excerpt(std::string_view s, size_t max = 256);

// Well-formed UTF-8: no stray continuation bytes, overlong forms,
// surrogates or code points past U+10FFFF.
bool IsValidUTF8(std::string_view s);

}  // namespace vx
