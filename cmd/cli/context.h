// The parsed command line of one run, as command actions see it. Flags are
// read by long name; a lookup searches the command and then its ancestors,
// so global flags (api-url, runtime, verbose, ...) are readable everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace vx::cli {

struct FlagValue {
  std::vector<std::string> values;  // one item for scalars, all items for lists
  bool set = false;                 // given on the command line or by its environment variable
};

class CommandContext {
 public:
  CommandContext(std::string path, std::map<std::string, FlagValue> flags, std::vector<std::string> args,
                 std::shared_ptr<const CommandContext> parent, vx::Context ctx)
      : path_(std::move(path)),
        flags_(std::move(flags)),
        args_(std::move(args)),
        parent_(std::move(parent)),
        ctx_(std::move(ctx)) {}

  std::string String(const std::string& name) const;
  bool Bool(const std::string& name) const;
  int64_t Int(const std::string& name) const;
  std::vector<std::string> StringSlice(const std::string& name) const;
  // True when the flag was given on the command line or by its environment variable.
  bool IsSet(const std::string& name) const;
  // True when the flag is declared on this command or an ancestor.
  bool Has(const std::string& name) const;

  // Positional arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // Command path without the program name, e.g. "kube config update".
  const std::string& Path() const { return path_; }
  // Cancelled on SIGINT/SIGTERM.
  const vx::Context& Ctx() const { return ctx_; }
  const CommandContext* Parent() const { return parent_.get(); }

 private:
  const FlagValue* Find(const std::string& name) const;
  std::string path_;
  std::map<std::string, FlagValue> flags_;
  std::vector<std::string> args_;
  std::shared_ptr<const CommandContext> parent_;
  vx::Context ctx_;
};

using Action = std::function<Status(const CommandContext&)>;

// Command groups register their actions by command path ("worker up").
// Commands without a registered action fail with a clear "not available" error.
class ActionRegistry {
 public:
  void Add(const std::string& path, Action a) { actions_[path] = std::move(a); }
  const Action* Find(const std::string& path) const {
    auto it = actions_.find(path);
    return it == actions_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Action> actions_;
};

}  // namespace vx::cli
