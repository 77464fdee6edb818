// JSON Web Encryption in compact form, for one key-management and one
// content-encryption algorithm: PBES2-HS256+A128KW (a key derived from a
// passphrase with PBKDF2-HMAC-SHA-256 wraps the content key with AES key
// wrap) and A256GCM. Written directly on OpenSSL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace vx::keyring::jwe {

inline constexpr std::string_view kAlg = "PBES2-HS256+A128KW";
inline constexpr std::string_view kEnc = "A256GCM";
// Iterations for new tokens, and the most a token may ask of us to read.
inline constexpr int64_t kDefaultPBES2Count = 600000;
inline constexpr int64_t kMaxPBES2Count = 10000000;

// The five parts of a compact token, decoded, with the header's fields.
struct Compact {
  std::string protected_b64;  // the header as it stands in the token (the AAD)
  std::string salt;           // "p2s", decoded
  int64_t count = 0;          // "p2c"
  std::string encrypted_key;
  std::string iv;
  std::string ciphertext;
  std::string tag;
};

// Checks the structure, the header and every length; does no cryptography.
Result<Compact> Parse(std::string_view token, int64_t max_count = kMaxPBES2Count);

// The 16-byte key-encryption key for a token's salt and count.
std::string DeriveKey(std::string_view passphrase, const Compact& c);

// Decrypts with a derived key: ErrWrongPassphrase when the content key does
// not unwrap, another error when the content fails authentication.
Result<std::string> Decrypt(const Compact& c, std::string_view kek);
Result<std::string> DecryptWithPassphrase(const Compact& c, std::string_view passphrase);

Result<std::string> Encrypt(std::string_view plaintext, std::string_view passphrase,
                            int64_t count = kDefaultPBES2Count);

std::string Base64URL(std::string_view data);
Result<std::string> FromBase64URL(std::string_view text);

}  // namespace vx::keyring::jwe
