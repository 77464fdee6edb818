// The shape of a record's field table, shared by the codecs that read and
// write records (JSON in lib/json, YAML in pkg/kubeconfig):
//
//   constexpr auto FieldsOf(const Cluster*) {
//     return std::tuple{Field("server", &Cluster::Server),
//                       Field("proxy-url", &Cluster::ProxyURL, kOmitEmpty)};
//   }
//
// The table sits in the record's namespace (argument-dependent lookup finds
// it) and serves both directions. Each codec reads and writes the values in
// its own format; this header only names the fields.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vx::fields {

// How a field is read and written; flags combine with |. A codec numbers
// flags of its own from kFirstCodecFlag up.
inline constexpr unsigned kPlain = 0;
inline constexpr unsigned kOmitEmpty = 1u << 0;  // written only when not empty
inline constexpr unsigned kFirstCodecFlag = 1u << 1;

// "" / false / 0 / no items; a record is never empty.
template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) return v == T{};
  else if constexpr (requires { v.empty(); }) return v.empty();  // texts, containers, JSON values
  else return false;                                             // records
}

// One entry of a record's field table: the key, the member and how it is
// read and written.
template <class R, class M>
struct FieldRef {
  const char* key;
  M R::*member;
  unsigned flags = kPlain;

  // Whether value, the member's (or its optional's) value, is left out
  // when writing.
  template <class V>
  bool Omits(const V& value) const {
    return (flags & kOmitEmpty) && IsEmpty(value);
  }
};
template <class R, class M>
constexpr FieldRef<R, M> Field(const char* key, M R::*member, unsigned flags = kPlain) {
  return {key, member, flags};
}

template <class T>
concept Record = requires { FieldsOf(static_cast<const T*>(nullptr)); };

// Calls f(field) for each field of R's table, in table order.
template <class R, class F>
void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, FieldsOf(static_cast<const R*>(nullptr)));
}

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};

}  // namespace vx::fields
