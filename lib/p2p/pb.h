// A minimal protobuf wire codec for the few small libp2p messages (keys,
// identify, circuit relay). Only varint and length-delimited fields are
// written; readers skip the other wire types.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/p2p/crypto.h"

namespace vx::p2p {

class PbWriter {
 public:
  void Varint(int field, uint64_t v);
  void Bytes(int field, std::span<const uint8_t> b);
  void String(int field, std::string_view s);
  const p2p::Bytes& Data() const { return out_; }
  p2p::Bytes Take() { return std::move(out_); }

 private:
  p2p::Bytes out_;
};

class PbReader {
 public:
  explicit PbReader(std::span<const uint8_t> data) : rest_(data) {}
  // Advances to the next field: true when one was read, false at the end.
  Result<bool> Next();
  int field() const { return field_; }
  int wire_type() const { return wire_; }
  uint64_t varint() const { return varint_; }
  std::span<const uint8_t> bytes() const { return bytes_; }
  std::string string() const { return std::string(bytes_.begin(), bytes_.end()); }
  p2p::Bytes bytes_copy() const { return p2p::Bytes(bytes_.begin(), bytes_.end()); }

 private:
  std::span<const uint8_t> rest_;
  int field_ = 0;
  int wire_ = 0;
  uint64_t varint_ = 0;
  std::span<const uint8_t> bytes_;
};

}  // namespace vx::p2p
