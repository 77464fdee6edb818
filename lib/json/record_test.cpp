#include "lib/json/record.h"

#include <gtest/gtest.h>

namespace vx::json {
namespace {

struct Item {
  std::string name;
  bool on = false;
  bool operator==(const Item&) const = default;
};
constexpr auto FieldsOf(const Item*) {
  return std::tuple{Field("name", &Item::name), Field("on", &Item::on, kOmitEmpty)};
}

// Strict where the document has a shape, lenient where it is free.
struct Doc {
  std::map<std::string, Item> items;
  std::optional<Item> loose;
  std::vector<std::string> tags;
  std::optional<std::map<std::string, Item>> kinds;
  double when = 0;
  std::optional<std::string> note;
};
constexpr auto FieldsOf(const Doc*) {
  return std::tuple{Field("items", &Doc::items),           Field("loose", &Doc::loose, kLenient),
                    Field("tags", &Doc::tags, kLenient),   Field("kinds", &Doc::kinds, kLenientItems),
                    Field("when", &Doc::when, kOmitEmpty), Field("note", &Doc::note, kOmitEmpty)};
}

TEST(RecordCodec, DecodeErrorsNameThePathThroughMaps) {
  struct Case {
    const char* json;
    const char* want;
  };
  for (const auto& c : {
           Case{R"({"items":[]})", "items: expected an object"},
           Case{R"({"items":{"a":{"name":1}}})", "items.a.name: expected a string"},
           Case{R"({"items":{"a":{},"b":{"on":"yes"}}})", "items.b.on: expected a boolean"},
           Case{R"({"items":{"a":3}})", "items.a: expected an object"},
           Case{R"({"kinds":[]})", "kinds: expected an object"},
           Case{R"({"when":"noon"})", "when: expected a number"},
           Case{R"([])", "expected an object"},
       }) {
    Doc d;
    auto e = DecodeInto(nlohmann::json::parse(c.json), d);
    ASSERT_TRUE(e) << c.json;
    EXPECT_EQ(e->Text(), c.want) << c.json;
  }
}

TEST(RecordCodec, LenientFieldsReadOtherTypesAsEmpty) {
  struct Case {
    const char* json;
    std::optional<Item> loose;
    std::vector<std::string> tags;
    std::optional<std::map<std::string, Item>> kinds;
  };
  const Case cases[] = {
      {R"({"loose":"x"})", Item{}, {}, std::nullopt},
      {R"({"loose":{"name":5,"on":true}})", Item{"", true}, {}, std::nullopt},
      {R"({"loose":null,"tags":null})", std::nullopt, {}, std::nullopt},
      {R"({"tags":"a"})", std::nullopt, {}, std::nullopt},
      {R"({"tags":["a",1,null,"b",{}]})", std::nullopt, {"a", "b"}, std::nullopt},
      {R"({"kinds":{"A":{"name":"n"},"B":7,"C":{"name":[]}}})",
       std::nullopt,
       {},
       std::map<std::string, Item>{{"A", {"n", false}}, {"B", {}}, {"C", {}}}},
  };
  for (const auto& c : cases) {
    Doc d;
    auto e = DecodeInto(nlohmann::json::parse(c.json), d);
    ASSERT_FALSE(e) << c.json << ": " << e->Text();
    EXPECT_EQ(d.loose, c.loose) << c.json;
    EXPECT_EQ(d.tags, c.tags) << c.json;
    EXPECT_EQ(d.kinds, c.kinds) << c.json;
  }
}

TEST(RecordCodec, EncodeSortsMapsAndOmitsEmptyFlaggedFields) {
  Doc d;
  EXPECT_EQ(Encode(d), R"({"items":{},"tags":[]})");
  d.items = {{"z", {"last", true}}, {"a", {"first", false}}};
  d.when = 1.5;
  d.note = "";
  d.kinds = std::map<std::string, Item>{};
  EXPECT_EQ(Encode(d),
            R"({"items":{"a":{"name":"first"},"z":{"name":"last","on":true}},"tags":[],"kinds":{},"when":1.5})");
  auto back = Decode<Doc>(Encode(d));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->items, d.items);
}

// A JSON value counts as empty when it is null or an object or array
// without members; a scalar is always written.
struct Carried {
  Json value;
};
constexpr auto FieldsOf(const Carried*) { return std::tuple{Field("value", &Carried::value, kOmitEmpty)}; }

TEST(RecordCodec, OmitEmptyJSONValuesOnlyWhenNullOrWithoutMembers) {
  struct Case {
    const char* value;
    const char* want;
  };
  for (const auto& c : {
           Case{"null", "{}"},
           Case{"{}", "{}"},
           Case{"[]", "{}"},
           Case{R"("")", R"({"value":""})"},
           Case{"0", R"({"value":0})"},
           Case{"false", R"({"value":false})"},
           Case{"[null]", R"({"value":[null]})"},
           Case{R"({"a":{}})", R"({"value":{"a":{}}})"},
       }) {
    EXPECT_EQ(Encode(Carried{Json::parse(c.value)}), c.want) << c.value;
  }
}

TEST(RecordCodec, ParseErrorLeavesTheInputOut) {
  auto j = Parse(R"({"token":"sekrit)");
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().Text().find("sekrit"), std::string::npos) << j.error().Text();
  EXPECT_NE(j.error().Text().find("parse error"), std::string::npos) << j.error().Text();
}

TEST(RecordCodec, NestingDepthIsCapped) {
  auto nest = [](size_t n, std::string_view open, std::string_view close) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += open;
    for (size_t i = 0; i < n; ++i) s += close;
    return s;
  };
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nest(kMaxNesting, "[", "]"), true},
      {nest(kMaxNesting + 1, "[", "]"), false},
      {nest(kMaxNesting / 2, "{\"a\":[", "]}"), true},
      {nest(kMaxNesting / 2 + 1, "{\"a\":[", "]}"), false},
      {std::string(8 << 20, '['), false},
      // brackets inside strings are text
      {R"({"a":")" + std::string(10000, '[') + R"(\"["})", true},
  };
  for (const auto& c : cases) {
    auto j = Parse(c.text);
    EXPECT_EQ(j.has_value(), c.ok) << c.text.substr(0, 40);
    if (!c.ok && !j) {
      EXPECT_EQ(j.error().Text(), "JSON nested deeper than 512 levels");
    }
  }
  auto rec = Decode<std::vector<int>>(std::string(8 << 20, '['));
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().Text(), "decoding JSON: JSON nested deeper than 512 levels");
}

}  // namespace
}  // namespace vx::json
