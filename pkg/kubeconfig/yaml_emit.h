// Writes a Value tree as block-style YAML with every mapping's keys in
// ascending byte order. Strings that a YAML 1.1 reader (kubectl) would take
// for a bool, null or number, or that plain style cannot hold, are written
// double-quoted.
#pragma once

#include <string>
#include <string_view>

#include "pkg/kubeconfig/value.h"

namespace vx::kubeconfig {

std::string EmitYAML(const Value& v);

// True when s must be quoted to read back as the same string.
bool NeedsQuotes(std::string_view s);
// s as a YAML double-quoted scalar.
std::string DoubleQuoted(std::string_view s);
// True when plain text s starts as a number does (1, +1, -1, .5, -.5), so
// that a YAML reader may take it for an integer or float of some form.
bool StartsLikeNumber(std::string_view s);

}  // namespace vx::kubeconfig
