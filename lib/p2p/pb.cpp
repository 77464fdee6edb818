#include "lib/p2p/pb.h"

#include "lib/p2p/varint.h"

namespace vx::p2p {

void PbWriter::Varint(int field, uint64_t v) {
  AppendUvarint(out_, static_cast<uint64_t>(field) << 3);
  AppendUvarint(out_, v);
}

void PbWriter::Bytes(int field, std::span<const uint8_t> b) {
  AppendUvarint(out_, (static_cast<uint64_t>(field) << 3) | 2);
  AppendUvarint(out_, b.size());
  out_.insert(out_.end(), b.begin(), b.end());
}

void PbWriter::String(int field, std::string_view s) {
  Bytes(field, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

Result<bool> PbReader::Next() {
  if (rest_.empty()) return false;
  auto key = ReadUvarint(rest_);
  if (!key) return Fail(key.error().Wrap("protobuf field key"));
  if ((*key >> 3) == 0 || (*key >> 3) > (1u << 29)) return Fail("protobuf field number out of range");
  field_ = static_cast<int>(*key >> 3);
  wire_ = static_cast<int>(*key & 7);
  bytes_ = {};
  varint_ = 0;
  switch (wire_) {
    case 0: {
      auto v = ReadUvarint(rest_);
      if (!v) return Fail(v.error().Wrap("protobuf varint field"));
      varint_ = *v;
      return true;
    }
    case 1:
    case 5: {
      size_t n = wire_ == 1 ? 8 : 4;
      if (rest_.size() < n) return Fail("truncated protobuf fixed field");
      rest_ = rest_.subspan(n);
      return true;
    }
    case 2: {
      auto len = ReadUvarint(rest_);
      if (!len) return Fail(len.error().Wrap("protobuf field length"));
      if (*len > rest_.size()) return Fail("truncated protobuf field");
      bytes_ = rest_.subspan(0, *len);
      rest_ = rest_.subspan(*len);
      return true;
    }
    default: return Fail("unsupported protobuf wire type");
  }
}

}  // namespace vx::p2p
