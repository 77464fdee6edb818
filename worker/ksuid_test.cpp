#include "worker/ksuid.h"

#include <gtest/gtest.h>

namespace vx::worker {
namespace {

KsuidBytes FromHex(const std::string& hex) {
  KsuidBytes b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return b;
}

TEST(Ksuid, TextOfKnownValues) {
  struct Case {
    std::string hex, text;
  } cases[] = {
      {std::string(40, '0'), "000000000000000000000000000"},
      {std::string(40, 'f'), "aWgEPTl1tmebfsQzFP4bxwgy80V"},
      {"0669F7EFB5A1CD34B5F99D1154FB6853345C9735", "0ujtsYcgvSTl8PAuAdqWYSMnLOv"},
  };
  for (const auto& c : cases) EXPECT_EQ(KsuidText(FromHex(c.hex)), c.text) << c.hex;
}

TEST(Ksuid, NewHasTimestampPrefixAndRandomPayload) {
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(kKsuidEpoch + 107608047));
  auto a = NewKsuid(t);
  auto b = NewKsuid(t);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 27u);
  EXPECT_NE(*a, *b);
  // The same second sorts together: the first characters carry the timestamp.
  EXPECT_EQ(a->substr(0, 4), "0ujt");
  for (char ch : *a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
}

}  // namespace
}  // namespace vx::worker
