#include "pkg/kubeconfig/yaml_emit.h"

#include <gtest/gtest.h>

namespace vx::kubeconfig {
namespace {

Value TextSeq(std::initializer_list<const char*> items) {
  Value v = Value::Sequence();
  for (const char* s : items) v.items.push_back(Value::String(s));
  return v;
}

TEST(NeedsQuotes, StringsThatReadBackAsOtherTypesOrBreakPlainStyle) {
  struct Case {
    const char* text;
    bool quoted;
  };
  const Case cases[] = {
      {"vx:prod", false},
      {"https://prod.k8s.example:8443", false},
      {"velmora-admin", false},
      {"ReadOnly", false},
      {"", true},
      {"0123", true},
      {"1.20", true},
      {"123", true},
      {"-1", true},
      {".5", true},
      {"1e3", true},
      {"yes", true},
      {"No", true},
      {"ON", true},
      {"off", true},
      {"y", true},
      {"true", true},
      {"False", true},
      {"null", true},
      {"~", true},
      {".inf", true},
      {"-.INF", true},
      {".nan", true},
      {"a: b", true},
      {"a #b", true},
      {"trailing:", true},
      {" lead", true},
      {"trail ", true},
      {"-dash", true},
      {"*star", true},
      {"&anchor", true},
      {"!tag", true},
      {"'q", true},
      {"\"q", true},
      {"{x", true},
      {"[x", true},
      {"line\nbreak", true},
      {"tab\there", true},
      {"%p", true},
      {"@at", true},
      {"`bt", true},
      {"<<", true},
      {"a#b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NeedsQuotes(c.text), c.quoted) << "text: " << c.text;
}

TEST(DoubleQuoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(DoubleQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(DoubleQuoted("x\ny\tz\x01"), "\"x\\ny\\tz\\x01\"");
}

TEST(DoubleQuoted, UnicodeLineBreaksAreEscapedOtherTextKept) {
  EXPECT_TRUE(
      NeedsQuotes("a\xe2\x80\xa8"
                  "b"));
  EXPECT_FALSE(NeedsQuotes("na\xc3\xafve"));
  EXPECT_EQ(DoubleQuoted("a\xc2\x85"
                         "b\xe2\x80\xa9"
                         "c\xef\xbb\xbf\xc3\xaf"),
            "\"a\\u0085b\\u2029c\\ufeff\xc3\xaf\"");
}

TEST(EmitYAML, BlockLayoutWithSortedKeys) {
  Value root = Value::Mapping();
  root.Set("b", Value::String("1.20"));
  root.Set("a", Value::Plain("1"));
  Value seq = Value::Sequence();
  Value item = Value::Mapping();
  item.Set("name", Value::String("x"));
  item.Set("inner", Value::Mapping());
  seq.items.push_back(item);
  seq.items.push_back(Value::String("plain"));
  root.Set("list", seq);
  root.Set("none", Value::Null());
  Value nested = Value::Mapping();
  nested.Set("z", Value::Bool(true));
  nested.Set("args", TextSeq({"kube", "credentials"}));
  root.Set("map", nested);
  EXPECT_EQ(EmitYAML(root),
            "a: 1\n"
            "b: \"1.20\"\n"
            "list:\n"
            "- inner: {}\n"
            "  name: x\n"
            "- plain\n"
            "map:\n"
            "  args:\n"
            "  - kube\n"
            "  - credentials\n"
            "  z: true\n"
            "none: null\n");
}

TEST(EmitYAML, LongKeysUseTheExplicitForm) {
  const std::string key(1500, 'k');
  Value root = Value::Mapping();
  root.Set(key, TextSeq({"a"}));
  root.Set("short", Value::String("v"));
  EXPECT_EQ(EmitYAML(root), "? " + key + "\n:\n  - a\nshort: v\n");
}

}  // namespace
}  // namespace vx::kubeconfig
