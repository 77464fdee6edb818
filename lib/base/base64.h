// Base64 encoding (RFC 4648). Decoders stay with their formats, which differ
// in what they accept and how they report it.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// The standard alphabet with '=' padding.
std::string Base64Encode(std::string_view data);
// The URL-safe alphabet without padding, as JOSE uses it.
std::string Base64URLEncode(std::string_view data);

}  // namespace vx
