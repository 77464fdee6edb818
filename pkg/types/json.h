// The JSON rules of the API records: a required property is always written
// (its zero value when unset, null for a list never set), an optional one
// only when present; unknown keys of an answer are ignored, missing or null
// keys leave the field empty, a value of the wrong type is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

namespace detail {

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};

template <class T>
void Read(const Json& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) throw std::runtime_error("expected a string");
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) throw std::runtime_error("expected a boolean");
    out = v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) throw std::runtime_error("expected an integer");
    out = v.get<T>();
  } else if constexpr (IsList<T>::value) {
    if (!v.is_array()) throw std::runtime_error("expected an array");
    out.clear();
    out.null = false;
    for (const auto& item : v) {
      typename T::value_type x{};
      if (!item.is_null()) Read(item, x);
      out.push_back(std::move(x));
    }
  } else {
    if (!v.is_object()) throw std::runtime_error("expected an object");
    from_json(v, out);
  }
}

template <class T>
Json Write(const T& v) {
  if constexpr (IsList<T>::value) {
    if (v.IsNull()) return Json(nullptr);
    Json arr = Json::array();
    for (const auto& x : v) arr.push_back(Write(x));
    return arr;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return Json(v);
  } else {
    Json j = Json::object();
    to_json(j, v);
    return j;
  }
}

}  // namespace detail

// Field helpers used by the records' to_json/from_json.
template <class T>
void Req(Json& j, const char* key, const T& v) {
  j[key] = detail::Write(v);
}
template <class T>
void Opt(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = detail::Write(*v);
}
template <class T>
void Get(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    detail::Read(*it, out);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("field \"") + key + "\": " + e.what());
  }
}
template <class T>
void Get(const Json& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  T v{};
  Get(j, key, v);
  out = std::move(v);
}

// Encodes a record as compact JSON. Bytes that are not UTF-8 (from a
// command line, say) become U+FFFD instead of failing.
template <class T>
std::string Encode(const T& v) {
  return detail::Write(v).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Decodes a record (or a List of records) from JSON text.
template <class T>
Result<T> Decode(std::string_view text) {
  try {
    Json j = Json::parse(text);
    T out{};
    if (j.is_null()) return out;
    detail::Read(j, out);
    return out;
  } catch (const std::exception& e) {
    // The parser quotes the bytes it stopped at; answers may hold secrets.
    std::string what = e.what();
    if (auto cut = what.find("; last read"); cut != std::string::npos) what.resize(cut);
    return Fail("decoding JSON: " + what);
  }
}

}  // namespace vx::types
