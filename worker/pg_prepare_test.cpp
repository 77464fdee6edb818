#include "worker/pg_prepare.h"

#include <gtest/gtest.h>

#include "worker/log_capture_test.h"

namespace vx::worker {
namespace {

const char* kBadFormat = "incorrect postgres flag passed. must be  in format <alias=connection_string>";
const char* kBadAlias =
    "invalid alias provided for `--postgres` argument. Alias must contain only lowercase letters(a-z), digits(0-9), "
    "underscores(_) or hyphes(-)";

TEST(ParsePostgresValue, SplitsAtFirstEquals) {
  struct Case {
    std::string value, alias, conn;
  } cases[] = {
      {"analytics=postgres://u:p@db:5432/app?sslmode=require&application_name=x", "analytics",
       "postgres://u:p@db:5432/app?sslmode=require&application_name=x"},
      {"a_b-9=host=db port=5432 dbname=app", "a_b-9", "host=db port=5432 dbname=app"},
      {"db=", "db", ""},
  };
  for (const auto& c : cases) {
    auto got = ParsePostgresValue(c.value);
    ASSERT_TRUE(got) << c.value << ": " << got.error().Text();
    EXPECT_EQ(got->Name, c.alias);
    EXPECT_EQ(got->ConnectionString, c.conn);
  }
}

TEST(ParsePostgresValue, Rejects) {
  struct Case {
    std::string value, error;
  } cases[] = {
      {"no-equals-sign", kBadFormat},
      {"", kBadFormat},
      {"Analytics=host=db", kBadAlias},
      {"my.db=host=db", kBadAlias},
      {"my db=host=db", kBadAlias},
      {"=host=db", kBadAlias},
      {"db=host", "missing \"=\" after \"host\" in connection info string"},
      {"db=postgres://[::1",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: \"postgres://[::1\""},
  };
  for (const auto& c : cases) {
    auto got = ParsePostgresValue(c.value);
    ASSERT_FALSE(got) << c.value;
    EXPECT_EQ(got.error().Text(), c.error) << c.value;
  }
}

TEST(PreparePgInstances, UnreachableDatabaseOnlyWarns) {
  LogCapture logs;
  auto got = PreparePgInstances(Context::Background(),
                                {"a=host=127.0.0.1 port=1 connect_timeout=2", "b=host=127.0.0.1 port=1"});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->instances.size(), 2u);
  EXPECT_EQ(got->instances[0].name(), "a");
  EXPECT_EQ(got->instances[1].name(), "b");
  EXPECT_EQ(got->data[1].ConnectionString, "host=127.0.0.1 port=1");
  auto warnings = logs.Messages(pesk::Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("failed to connect to db 'a' with err: ", 0), 0u) << warnings[0];
}

TEST(PreparePgInstances, EmptyAndFailing) {
  auto empty = PreparePgInstances(Context::Background(), {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->instances.empty() && empty->data.empty());
  auto bad = PreparePgInstances(Context::Background(), {"a=host=127.0.0.1 port=1", "B=x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), kBadAlias);
}

}  // namespace
}  // namespace vx::worker
