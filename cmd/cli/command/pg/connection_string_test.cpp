#include "cmd/cli/command/pg/connection_string.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>

namespace vx::cmd::pg {
namespace {

TEST(QuoteConnValue, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"prod", "prod"},
      {"6432", "6432"},
      {"", "''"},
      {"/home/a b/.velmora-cloud/pg/cert.pem", "'/home/a b/.velmora-cloud/pg/cert.pem'"},
      {"it's", "'it\\'s'"},
      {"C:\\dir", "'C:\\\\dir'"},
      {"tab\there", "'tab\there'"},
      {"\"dq\"", "\"dq\""},
      {"a=b", "a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteConnValue(c.in), c.out) << c.in;
}

// libpq itself must read back exactly the values we meant.
TEST(BuildConnectionString, LibpqParsesBackTheValues) {
  ConnectionParams p{"127.0.0.1", "6432", "my db", "/h/x y/cert.pem", "/h/o'brien\\k/key.pem", "/h/ca.pem"};
  std::string s = BuildConnectionString(p);
  EXPECT_EQ(s,
            "host=127.0.0.1 port=6432 dbname='my db' sslmode=verify-ca sslcert='/h/x y/cert.pem' "
            "sslkey='/h/o\\'brien\\\\k/key.pem' sslrootcert=/h/ca.pem");
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(s.c_str(), &err);
  ASSERT_NE(opts, nullptr) << (err ? err : "");
  std::map<std::string, std::string> got;
  for (auto* o = opts; o->keyword; ++o) {
    if (o->val) got[o->keyword] = o->val;
  }
  PQconninfoFree(opts);
  EXPECT_EQ(got["host"], p.host);
  EXPECT_EQ(got["port"], p.port);
  EXPECT_EQ(got["dbname"], p.dbname);
  EXPECT_EQ(got["sslmode"], "verify-ca");
  EXPECT_EQ(got["sslcert"], p.sslcert);
  EXPECT_EQ(got["sslkey"], p.sslkey);
  EXPECT_EQ(got["sslrootcert"], p.sslrootcert);
}

}  // namespace
}  // namespace vx::cmd::pg
