// Hashes, HMAC and encodings the signing and credential code needs, over
// OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace vx::aws {

std::string Sha256(std::string_view data);                            // raw 32 bytes
std::string Sha256Hex(std::string_view data);                         // lower-case hex
std::string HmacSha256(std::string_view key, std::string_view data);  // raw
std::string Sha1Hex(std::string_view data);
std::string HexEncode(std::string_view raw);
// SHA-256 of a file's content, read in chunks, as lower-case hex.
Result<std::string> Sha256FileHex(const std::string& path);

// Base64 with the standard alphabet; Decode also accepts the URL-safe
// alphabet and missing padding. A malformed input gives an error and, in
// *partial, what was decoded before the fault.
std::string Base64Encode(std::string_view raw);
Result<std::string> Base64Decode(std::string_view text, std::string* partial = nullptr);

}  // namespace vx::aws
