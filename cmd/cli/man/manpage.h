// Manual pages rendered from the command table: vx(1), and one page for each
// top-level command that has subcommands (vx-worker(1), vx-kube(1), ...).
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/app/command_tree.h"

namespace vx::cli::man {

struct Page {
  std::string file;  // "vx.1", "vx-worker.1"
  std::string text;  // man(7) source
};

// `date` is the page date (YYYY-MM-DD), `version` the program's version.
std::vector<Page> RenderPages(const std::vector<CommandSpec>& table, const std::string& version,
                              const std::string& date);

// Text made safe for roff: backslashes escaped, control characters at the
// start of a line neutralised.
std::string Escape(const std::string& text);

}  // namespace vx::cli::man
