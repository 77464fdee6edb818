#include "lib/p2p/multibase.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vx::p2p {
namespace {

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kBase32 = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Decodes text whose characters each carry `bits` bits from alphabet.
Result<Bytes> DecodeBits(std::string_view text, std::string_view alphabet, int bits, bool fold_case) {
  std::array<int, 256> idx;
  idx.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) {
    idx[static_cast<uint8_t>(alphabet[i])] = static_cast<int>(i);
    if (fold_case)
      idx[static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(alphabet[i])))] = static_cast<int>(i);
  }
  Bytes out;
  out.reserve(text.size() * bits / 8);
  uint32_t acc = 0;
  int have = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = idx[static_cast<uint8_t>(c)];
    if (v < 0) return Fail("invalid character in encoded value");
    acc = (acc << bits) | static_cast<uint32_t>(v);
    have += bits;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<uint8_t>(acc >> have));
    }
    acc &= (1u << have) - 1;
  }
  return out;
}

std::string EncodeBits(const Bytes& data, std::string_view alphabet, int bits) {
  std::string out;
  uint32_t acc = 0;
  int have = 0;
  for (uint8_t b : data) {
    acc = (acc << 8) | b;
    have += 8;
    while (have >= bits) {
      have -= bits;
      out.push_back(alphabet[(acc >> have) & ((1u << bits) - 1)]);
    }
    acc &= (1u << have) - 1;
  }
  if (have > 0) out.push_back(alphabet[(acc << (bits - have)) & ((1u << bits) - 1)]);
  return out;
}

}  // namespace

std::string Base58Encode(const Bytes& data) {
  size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  // log(256)/log(58) < 1.37
  std::vector<uint8_t> digits((data.size() - zeros) * 138 / 100 + 1);
  size_t len = 0;
  for (size_t i = zeros; i < data.size(); ++i) {
    uint32_t carry = data[i];
    size_t j = 0;
    for (; j < len || carry; ++j) {
      carry += static_cast<uint32_t>(digits[j]) << 8;
      digits[j] = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    len = j;
  }
  std::string out(zeros, '1');
  for (size_t i = 0; i < len; ++i) out.push_back(kBase58[digits[len - 1 - i]]);
  return out;
}

Result<Bytes> Base58Decode(std::string_view text) {
  std::array<int, 256> idx;
  idx.fill(-1);
  for (size_t i = 0; i < kBase58.size(); ++i) idx[static_cast<uint8_t>(kBase58[i])] = static_cast<int>(i);
  size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  std::vector<uint8_t> bytes(text.size() * 733 / 1000 + 1);  // log(58)/log(256)
  size_t len = 0;
  for (size_t i = zeros; i < text.size(); ++i) {
    int v = idx[static_cast<uint8_t>(text[i])];
    if (v < 0) return Fail("invalid base58 character");
    uint32_t carry = static_cast<uint32_t>(v);
    size_t j = 0;
    for (; j < len || carry; ++j) {
      carry += static_cast<uint32_t>(bytes[j]) * 58;
      bytes[j] = static_cast<uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    len = j;
  }
  Bytes out(zeros, 0);
  for (size_t i = 0; i < len; ++i) out.push_back(bytes[len - 1 - i]);
  return out;
}

std::string Base32Encode(const Bytes& data) { return EncodeBits(data, kBase32, 5); }
Result<Bytes> Base32Decode(std::string_view text) { return DecodeBits(text, kBase32, 5, true); }

std::string Base64URLEncode(const Bytes& data) { return EncodeBits(data, kBase64Url, 6); }

std::string HexEncode(const Bytes& data) { return EncodeBits(data, "0123456789abcdef", 4); }

Result<Bytes> HexDecode(std::string_view text) {
  if (text.size() % 2) return Fail("odd length hex value");
  return DecodeBits(text, "0123456789abcdef", 4, true);
}

Result<Bytes> MultibaseDecode(std::string_view text) {
  if (text.empty()) return Fail("empty multibase value");
  std::string_view rest = text.substr(1);
  switch (text[0]) {
    case 'b':
    case 'B': return Base32Decode(rest);
    case 'z': return Base58Decode(rest);
    case 'f':
    case 'F': return HexDecode(rest);
    case 'm': return DecodeBits(rest, kBase64, 6, false);
    case 'u': return DecodeBits(rest, kBase64Url, 6, false);
    default: return Fail("unsupported multibase prefix");
  }
}

}  // namespace vx::p2p
