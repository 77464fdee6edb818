// Postgres targets of the worker, checked once at start.
#pragma once

#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "proto/velmoracloud/v1alpha2/velmoracloud.pb.h"

namespace vx::worker {

struct PostgresData {
  std::string Name;              // the alias
  std::string ConnectionString;  // everything after the first "="
};

struct PgPrepared {
  std::vector<::velmoracloud::v1alpha2::PostgresInstance> instances;
  std::vector<PostgresData> data;
  // Aliases whose test connection failed (they are registered all the same).
  std::vector<std::string> unreachable;
};

// Splits "alias=connection string" at the first "=" and checks both parts.
Result<PostgresData> ParsePostgresValue(const std::string& value);

// Parses every value, tries a test connection to each (an unreachable
// database only warns) and returns the registration and relay lists.
Result<PgPrepared> PreparePgInstances(const Context& ctx, const std::vector<std::string>& values);

// Blocking connect (until ready for query) that gives up when ctx is done.
Status TestPgConnection(const Context& ctx, const std::string& conninfo);

}  // namespace vx::worker
