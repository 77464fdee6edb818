// A YAML value the model carries without interpreting it: keys it does not
// name, and free-form fields (extensions, plug-in config). Scalars keep the
// text and quoting they had in the file, so they are written back as read.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vx::kubeconfig {

struct Value {
  enum class Kind { Null, Scalar, Sequence, Mapping };
  // How a scalar is written: Plain as its text (a bool, number or null, or a
  // plain scalar read from a file), String as a string, quoted when a reader
  // would otherwise take it for something else.
  enum class Style { Plain, String };

  Kind kind = Kind::Null;
  Style style = Style::String;
  std::string text;
  std::vector<Value> items;       // sequence items, or mapping values
  std::vector<std::string> keys;  // mapping keys, parallel to items
  // Set only on a tree about to be written: "&anchor" before the value, or
  // the value written as "*alias".
  std::string anchor;
  std::string alias;

  static Value Null() { return {}; }
  static Value String(std::string s) {
    Value v;
    v.kind = Kind::Scalar;
    v.text = std::move(s);
    return v;
  }
  static Value Plain(std::string s) {
    Value v = String(std::move(s));
    v.style = Style::Plain;
    return v;
  }
  static Value Bool(bool b) { return Plain(b ? "true" : "false"); }
  static Value Sequence() {
    Value v;
    v.kind = Kind::Sequence;
    return v;
  }
  static Value Mapping() {
    Value v;
    v.kind = Kind::Mapping;
    return v;
  }

  // Mapping: sets key to v, replacing an earlier value of the same key.
  void Set(const std::string& key, Value v);
  const Value* Find(const std::string& key) const;

  bool operator==(const Value&) const = default;
};

// Keys of a record that the model does not name, kept for writing back.
using Extra = Value;  // a Mapping (or Null when there are none)

}  // namespace vx::kubeconfig
