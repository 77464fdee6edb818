// Base64 (RFC 4648). Encoding is one thing everywhere; decoders differ in
// what they accept (padding, white space, alphabets) and how they report it,
// so they keep their own rules and share the digit reading below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vx {

// The standard alphabet with '=' padding.
std::string Base64Encode(std::string_view data);
// The URL-safe alphabet without padding, as JOSE uses it.
std::string Base64URLEncode(std::string_view data);

enum class Base64Alphabet { kStandard, kURL, kEither };

// The 6-bit value of a base64 digit of the alphabet, or -1 for any other byte.
int Base64DigitValue(char c, Base64Alphabet alphabet);

// Turns digit values into bytes, eight bits at a time.
class Base64Bytes {
 public:
  void Add(int digit_value) {
    acc_ = (acc_ << 6) | static_cast<uint32_t>(digit_value);
    bits_ += 6;
    if (bits_ >= 8) {
      bits_ -= 8;
      out_ += static_cast<char>((acc_ >> bits_) & 0xff);
    }
  }
  // Six or more bits that make no byte: a digit too many for the input.
  bool StrayDigit() const { return bits_ >= 6; }
  const std::string& bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  uint32_t acc_ = 0;
  int bits_ = 0;
  std::string out_;
};

}  // namespace vx
