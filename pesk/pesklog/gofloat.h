// Floating-point text in Go's strconv.FormatFloat forms.
#pragma once

#include <string>

namespace vx::pesk {

// fmt is one of 'e', 'E', 'f', 'g', 'G'; prec -1 gives the fewest digits
// that read back as the same number. NaN, +Inf and -Inf are spelled so.
std::string FormatFloat(double v, char fmt, int prec);

}  // namespace vx::pesk
