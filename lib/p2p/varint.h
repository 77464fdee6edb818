// Unsigned varints as multiformats use them: LEB128, at most 9 bytes,
// minimally encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/p2p/crypto.h"

namespace vx::p2p {

inline constexpr size_t kMaxVarintLen = 9;

void AppendUvarint(Bytes& out, uint64_t v);
size_t UvarintSize(uint64_t v);

enum class VarintStatus { Ok, Incomplete, Invalid };

// Decodes the varint at the start of data; on Ok sets value and len (bytes used).
VarintStatus DecodeUvarint(std::span<const uint8_t> data, uint64_t& value, size_t& len);

// Reads a varint from data and advances it; fails on truncated or overlong input.
Result<uint64_t> ReadUvarint(std::span<const uint8_t>& data);

}  // namespace vx::p2p
