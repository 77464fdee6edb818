// What the self-hosted commands that call the deployment API share: the
// client of the saved configuration, values named by a flag or else asked
// for, IDs named by a flag or chosen among the registered ones, and list
// output as JSON records or as a table.
#pragma once

#include <memory>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/cli/context.h"
#include "cmd/cli/output.h"
#include "lib/prompt/prompt.h"
#include "oss/pkg/client/client.h"
#include "pkg/table/table.h"

namespace vx::oss::cmd::apicall {

// The client of the current context in the saved configuration.
Result<std::shared_ptr<client::Client>> NewClient(const cli::CommandContext& c);

// The value of --<flag>, else the answer to the question; an unanswered
// question names the flag.
Result<std::string> FlagOrInput(const cli::CommandContext& c, const std::string& flag, const std::string& question,
                                const vx::prompt::InputOptions& opts = {});

// The value of --<flag>, else the ID the user picks from the registered
// handlers (target groups); an unanswered choice names the flag.
Result<std::string> HandlerID(const cli::CommandContext& c, const client::Client& api, const std::string& flag);
Result<std::string> TargetGroupID(const cli::CommandContext& c, const client::Client& api, const std::string& flag);

// With --output json|yaml the records as the API writes them, else a table
// on `out` with the given columns and one row per record (with --output
// name, each row's first cell).
template <class Records, class RowOf>
Status PrintList(const cli::Output& o, const Records& records, std::ostream& out,
                 const std::vector<std::string>& columns, RowOf row_of) {
  if (o) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& r : records) list.push_back(client::ToJSON(r));
    return cli::PrintDocument(o, list);
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : records) rows.push_back(row_of(r));
  return cli::PrintRows(o, o.format == cli::Format::Name ? std::cout : out, columns, rows);
}

}  // namespace vx::oss::cmd::apicall
