// The JSON codec of records, driven by one field table per record
// (lib/base/field_table.h):
//
//   constexpr auto FieldsOf(const Organization*) {
//     return std::tuple{Field("id", &Organization::id), Field("name", &Organization::name)};
//   }
//
// Encoding writes the fields in table order; a plain field is always written
// (its zero value when unset, null for a List never set, [] for an empty
// std::vector), a std::optional one only when present, a kOmitEmpty one only
// when it is not empty ("" / false / 0 / no items); a JSON value member is
// carried as it is; a std::map becomes an object with its keys sorted.
//
// Decoding ignores unknown keys, leaves a field empty when its key is missing
// or null, and fails on a value of the wrong type with the path of the field
// ("a.b[2].c", "expected a string"). A kLenient field reads a value of
// another type as empty instead, and so does everything inside it: a nested
// record that is not an object reads as an empty record, an item of another
// type is left out of a list, a map entry keeps its key with an empty value.
// kLenientItems asks the container itself to be of its type and reads its
// items leniently.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/field_table.h"

namespace vx::json {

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

using fields::Field;
using fields::FieldRef;
using fields::kOmitEmpty;
using fields::kPlain;

// How a field is read, besides kOmitEmpty; flags combine with |.
// kLenient: a value of another type reads as empty, deep.
inline constexpr unsigned kLenient = fields::kFirstCodecFlag;
// kLenientItems: the container must be of its type, its items are read leniently.
inline constexpr unsigned kLenientItems = fields::kFirstCodecFlag << 1;

// A decoding failure: the path to the value, outermost first ("" for the
// document itself), and what was wrong with it.
struct DecodeError {
  std::string path;
  std::string what;
  // "path: what", or just what for the document itself.
  std::string Text() const { return path.empty() ? what : path + ": " + what; }
};

namespace detail {

using fields::IsMap;
using fields::IsOptional;
using fields::IsVector;
using fields::Record;

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};
template <class T>
inline constexpr bool kIsJSON = nlohmann::detail::is_basic_json<T>::value;

inline DecodeError Prefixed(DecodeError e, const std::string& step) {
  e.path = e.path.empty() || e.path.front() == '[' ? step + e.path : step + "." + e.path;
  return e;
}

// Reads v into out. A leaf of the wrong type is always an error; with
// lenient set, the fields and items inside v swallow theirs.
template <class J, class T>
std::optional<DecodeError> Read(const J& v, T& out, bool lenient);

template <class J, class R>
std::optional<DecodeError> ReadRecord(const J& v, R& out, bool lenient) {
  if (!v.is_object()) return DecodeError{"", "expected an object"};
  std::optional<DecodeError> err;
  fields::ForEachField<R>([&](const auto& field) {
    if (err) return;
    auto it = v.find(field.key);
    if (it == v.end() || it->is_null()) return;
    const bool absorb = lenient || (field.flags & kLenient);
    const bool inner = absorb || (field.flags & kLenientItems);
    auto& member = out.*field.member;
    using M = std::remove_reference_t<decltype(member)>;
    std::optional<DecodeError> e;
    if constexpr (IsOptional<M>::value) {
      typename M::value_type x{};
      e = Read(*it, x, inner);
      if (!e) member = std::move(x);
      else if (absorb) member.emplace();
    } else {
      e = Read(*it, member, inner);
      if (e && absorb) member = M{};
    }
    if (e && !absorb) err = Prefixed(std::move(*e), field.key);
  });
  return err;
}

template <class J, class V>
std::optional<DecodeError> ReadArray(const J& v, V& out, bool lenient) {
  if (!v.is_array()) return DecodeError{"", "expected an array"};
  out.clear();
  for (const auto& item : v) {
    typename V::value_type x{};
    if (!item.is_null()) {
      if (auto e = Read(item, x, lenient)) {
        if (lenient) continue;
        return Prefixed(std::move(*e), "[" + std::to_string(out.size()) + "]");
      }
    } else if (lenient) {
      continue;
    }
    out.push_back(std::move(x));
  }
  return std::nullopt;
}

template <class J, class M>
std::optional<DecodeError> ReadMap(const J& v, M& out, bool lenient) {
  if (!v.is_object()) return DecodeError{"", "expected an object"};
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    typename M::mapped_type x{};
    if (!it->is_null()) {
      if (auto e = Read(*it, x, lenient)) {
        if (!lenient) return Prefixed(std::move(*e), it.key());
        x = {};
      }
    }
    out[it.key()] = std::move(x);
  }
  return std::nullopt;
}

template <class J, class T>
std::optional<DecodeError> Read(const J& v, T& out, bool lenient) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return DecodeError{"", "expected a string"};
    out = v.template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return DecodeError{"", "expected a boolean"};
    out = v.template get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) return DecodeError{"", "expected an integer"};
    out = v.template get<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return DecodeError{"", "expected a number"};
    out = v.template get<T>();
  } else if constexpr (kIsJSON<T>) {
    out = T(v);  // kept as it came
  } else if constexpr (IsList<T>::value) {
    if (auto e = ReadArray(v, out, lenient)) return e;
    out.null = false;
  } else if constexpr (IsVector<T>::value) {
    return ReadArray(v, out, lenient);
  } else if constexpr (IsMap<T>::value) {
    return ReadMap(v, out, lenient);
  } else {
    static_assert(Record<T>, "a record needs a FieldsOf table");
    return ReadRecord(v, out, lenient);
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
  } else if constexpr (IsMap<T>::value) {
    J obj = J::object();
    for (const auto& [k, x] : v) obj[k] = Write<J>(x);
    return obj;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || kIsJSON<T>) {
    return J(v);
  } else {
    static_assert(Record<T>, "a record needs a FieldsOf table");
    J j = J::object();
    fields::ForEachField<T>([&](const auto& field) {
      const auto& member = v.*field.member;
      if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
        if (member && !field.Omits(*member)) j[field.key] = Write<J>(*member);
      } else if (!field.Omits(member)) {
        j[field.key] = Write<J>(member);
      }
    });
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

// Decodes a record (or a list or map of records) from a JSON value of either
// kind into out; null leaves out as it is. The error names the field. With
// kLenient nothing fails: a document of another type leaves out empty.
template <class T, class J>
std::optional<DecodeError> DecodeInto(const J& j, T& out, unsigned flags = kPlain) {
  if (j.is_null()) return std::nullopt;
  auto e = detail::Read(j, out, (flags & kLenient) != 0);
  if (e && (flags & kLenient)) {
    out = T{};
    return std::nullopt;
  }
  return e;
}

// Decodes a record (or a list of records) from a JSON value of either kind.
template <class T, class J>
Result<T> FromJSON(const J& j) {
  T out{};
  if (auto e = DecodeInto(j, out)) {
    if (e->path.empty()) return Fail("decoding JSON: " + e->what);
    return Fail("decoding JSON: field \"" + e->path + "\": " + e->what);
  }
  return out;
}

// Arrays and objects nested deeper than this are refused before parsing:
// the parser's tree for megabytes of "[" costs forty times their size.
inline constexpr size_t kMaxNesting = 512;

// Whether text opens more than max arrays or objects inside one another
// (brackets within strings do not count).
inline bool NestedDeeperThan(std::string_view text, size_t max) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Parses JSON text. The error is the parser's message without the bytes it
// stopped at: answers may hold secrets.
template <class J = Json>
Result<J> Parse(std::string_view text) {
  if (NestedDeeperThan(text, kMaxNesting))
    return Fail("JSON nested deeper than " + std::to_string(kMaxNesting) + " levels");
  try {
    return J::parse(text);
  } catch (const std::exception& e) {
    std::string what = e.what();
    if (auto cut = what.find("; last read"); cut != std::string::npos) what.resize(cut);
    return Fail(what);
  }
}

// Decodes a record (or a list of records) from JSON text.
template <class T>
Result<T> Decode(std::string_view text) {
  auto j = Parse(text);
  if (!j) return Fail("decoding JSON: " + j.error().Text());
  return FromJSON<T>(*j);
}

}  // namespace vx::json
