// Loading, changing and saving the user's kubeconfig.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "pkg/kubeconfig/model.h"

namespace vx::kubeconfig {

using Validator = std::function<Status(const Config&)>;

// Why a Load failed, carried on its error.
enum class LoadFailure { Missing, Empty, Other };
struct LoadFailurePayload : ErrorPayload {
  explicit LoadFailurePayload(LoadFailure r) : reason(r) {}
  LoadFailure reason;
};
// True when Load failed because the file is not there or holds nothing:
// then starting from a new model loses nothing.
bool IsMissingOrEmpty(const Error& load_error);

// Reads and checks the file: at least one cluster, user and context; the
// three lists come back sorted by name (stable, byte order).
Result<Config> Load(const std::string& path, const std::vector<Validator>& validators = {});

// Like Load for one file of a KUBECONFIG list: the file need not hold a
// cluster, a user and a context itself (kubectl checks the merged view).
Result<Config> LoadPart(const std::string& path);

// "no contexts defined + no users defined" for what a model lacks, or nullopt.
std::optional<std::string> MissingEntries(const Config& c);

// Fills the fields present in the YAML text into `c`.
Status Unmarshal(std::string_view yaml, Config& c);
// A new model with the YAML text decoded into it (no checks, no sorting).
Result<Config> Parse(std::string_view yaml);
// YAML with every mapping's keys in ascending byte order.
Result<std::string> Marshal(const Config& c);

// Append one entry; fail when it is absent ("is nil") or its inner part is
// empty ("is empty"). No sorting, no replacing of same-named entries.
Status AddCluster(Config& c, const ClusterConfig* cluster);
Status AddUser(Config& c, const UserConfig* user);
Status AddContext(Config& c, const ContextConfig* context);

// The first cluster with that name, or nullptr.
const ClusterConfig* GetCluster(const Config& c, std::string_view name);
bool ContextExists(const Config& c, std::string_view name);

// Sets the current context to an existing context (exact name) and saves.
Status UpdateCurrentContext(Config& c, const std::string& name);

// The user's default kubeconfig path: ~/.kube/config.
Result<std::string> DefaultPath();
// Writes the model to DefaultPath().
Status SaveConfig(const Config& c);
// Writes the model to `path` under kubectl's lock file; a new file gets 0700.
Status SaveConfigTo(const Config& c, const std::string& path);

// Changes the file under kubectl's lock: loads it again once the lock is
// held, lets `change` edit it and writes it, so what others wrote before
// survives. A missing or empty file starts as a new model; a file that
// fails to load otherwise is left as it is and its load error returned.
using Change = std::function<Status(Config&)>;
Status ModifyConfig(const std::string& path, const Change& change);

// Writes the model to `path`; the caller holds the file's LockFile.
Status WriteConfigLocked(const Config& c, const std::string& path);

// Go's %q for the texts the messages quote.
std::string Quote(std::string_view s);

}  // namespace vx::kubeconfig
