// The JSON codec of the API records, driven by one field table per record:
//
//   constexpr auto FieldsOf(const Organization*) {
//     return std::tuple{Field("id", &Organization::id), Field("name", &Organization::name)};
//   }
//
// Encode writes the fields in table order; a plain field is always written
// (its zero value when unset, null for a List never set, [] for an empty
// std::vector), a std::optional one only when present; a JSON value member
// is carried as it is. Decode ignores unknown keys, leaves a field empty
// when its key is missing or null, and fails on a value of the wrong type
// with the path of the field ("field \"a.b[2].c\": expected a string").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace vx::types {

using Json = nlohmann::ordered_json;

// A list that remembers whether it was null: an empty List that was never
// filled is written as null, one marked with MarkEmpty() (or decoded from
// "[]") as [].
template <class T>
struct List : std::vector<T> {
  using std::vector<T>::vector;
  bool null = true;
  List& MarkEmpty() {
    null = false;
    return *this;
  }
  bool IsNull() const { return null && this->empty(); }
};

// One entry of a record's field table: the JSON key and the member.
template <class R, class M>
struct FieldRef {
  const char* key;
  M R::*member;
};
template <class R, class M>
constexpr FieldRef<R, M> Field(const char* key, M R::*member) {
  return {key, member};
}

namespace detail {

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool kIsJSON = nlohmann::detail::is_basic_json<T>::value;

template <class T>
concept Record = requires { FieldsOf(static_cast<const T*>(nullptr)); };

// A decoding failure: the path to the value, outermost first, and what was
// wrong with it.
struct DecodeError {
  std::string path;
  std::string what;
};

inline DecodeError Prefixed(DecodeError e, const std::string& step) {
  e.path = e.path.empty() || e.path.front() == '[' ? step + e.path : step + "." + e.path;
  return e;
}

template <class J, class T>
std::optional<DecodeError> Read(const J& v, T& out);

template <class J, class R>
std::optional<DecodeError> ReadRecord(const J& v, R& out) {
  if (!v.is_object()) return DecodeError{"", "expected an object"};
  std::optional<DecodeError> err;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (err) return;
          auto it = v.find(field.key);
          if (it == v.end() || it->is_null()) return;
          auto& member = out.*field.member;
          using M = std::remove_reference_t<decltype(member)>;
          if constexpr (IsOptional<M>::value) {
            typename M::value_type x{};
            err = Read(*it, x);
            if (!err) member = std::move(x);
          } else {
            err = Read(*it, member);
          }
          if (err) err = Prefixed(std::move(*err), field.key);
        };
        (one(f), ...);
      },
      FieldsOf(static_cast<const R*>(nullptr)));
  return err;
}

template <class J, class V>
std::optional<DecodeError> ReadArray(const J& v, V& out) {
  if (!v.is_array()) return DecodeError{"", "expected an array"};
  out.clear();
  for (const auto& item : v) {
    typename V::value_type x{};
    if (!item.is_null()) {
      if (auto e = Read(item, x)) return Prefixed(std::move(*e), "[" + std::to_string(out.size()) + "]");
    }
    out.push_back(std::move(x));
  }
  return std::nullopt;
}

template <class J, class T>
std::optional<DecodeError> Read(const J& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return DecodeError{"", "expected a string"};
    out = v.template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return DecodeError{"", "expected a boolean"};
    out = v.template get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) return DecodeError{"", "expected an integer"};
    out = v.template get<T>();
  } else if constexpr (kIsJSON<T>) {
    out = T(v);  // kept as it came
  } else if constexpr (IsList<T>::value) {
    if (auto e = ReadArray(v, out)) return e;
    out.null = false;
  } else if constexpr (IsVector<T>::value) {
    return ReadArray(v, out);
  } else {
    static_assert(Record<T>, "a record needs a FieldsOf table");
    return ReadRecord(v, out);
  }
  return std::nullopt;
}

template <class J, class T>
J Write(const T& v) {
  if constexpr (IsList<T>::value || IsVector<T>::value) {
    if constexpr (IsList<T>::value) {
      if (v.IsNull()) return J(nullptr);
    }
    J arr = J::array();
    for (const auto& x : v) arr.push_back(Write<J>(x));
    return arr;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || kIsJSON<T>) {
    return J(v);
  } else {
    static_assert(Record<T>, "a record needs a FieldsOf table");
    J j = J::object();
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            const auto& member = v.*field.member;
            using M = std::remove_cvref_t<decltype(member)>;
            if constexpr (IsOptional<M>::value) {
              if (member) j[field.key] = Write<J>(*member);
            } else {
              j[field.key] = Write<J>(member);
            }
          };
          (one(f), ...);
        },
        FieldsOf(static_cast<const T*>(nullptr)));
    return j;
  }
}

}  // namespace detail

// Encodes a record as compact JSON. Bytes that are not UTF-8 (from a
// command line, say) become U+FFFD instead of failing.
template <class T>
std::string Encode(const T& v) {
  return detail::Write<Json>(v).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The record as a JSON value (keys in table order, or sorted when J is
// nlohmann::json), for documents that embed it.
template <class T, class J = Json>
J ToJSON(const T& v) {
  return detail::Write<J>(v);
}

// Decodes a record (or a list of records) from a JSON value of either kind.
template <class T, class J>
Result<T> FromJSON(const J& j) {
  T out{};
  if (j.is_null()) return out;
  if (auto e = detail::Read(j, out)) {
    if (e->path.empty()) return Fail("decoding JSON: " + e->what);
    return Fail("decoding JSON: field \"" + e->path + "\": " + e->what);
  }
  return out;
}

// Decodes a record (or a list of records) from JSON text.
template <class T>
Result<T> Decode(std::string_view text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const std::exception& e) {
    // The parser quotes the bytes it stopped at; answers may hold secrets.
    std::string what = e.what();
    if (auto cut = what.find("; last read"); cut != std::string::npos) what.resize(cut);
    return Fail("decoding JSON: " + what);
  }
  return FromJSON<T>(j);
}

}  // namespace vx::types
