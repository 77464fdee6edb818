// Text encodings of binary values used by peer IDs and multiaddrs.
#pragma once

#include <string>
#include <string_view>

#include "lib/p2p/crypto.h"

namespace vx::p2p {

std::string Base58Encode(const Bytes& data);
Result<Bytes> Base58Decode(std::string_view text);
// RFC 4648 base32, lower case, no padding (multibase "b").
std::string Base32Encode(const Bytes& data);
// Accepts either case; no padding.
Result<Bytes> Base32Decode(std::string_view text);
// RFC 4648 base64url, no padding (multibase "u" after its prefix).
std::string Base64URLEncode(const Bytes& data);
std::string HexEncode(const Bytes& data);
Result<Bytes> HexDecode(std::string_view text);
// Multibase: a prefix character selecting the base, then the encoded data.
// Supported: b/B (base32), z (base58btc), f/F (base16), u (base64url), m (base64).
Result<Bytes> MultibaseDecode(std::string_view text);

}  // namespace vx::p2p
