// Runs the `worker up` action outside the command tree, for the tests and
// benchmarks of the worker: flags as `vx worker up` takes them (with their
// environment variables), SIGINT/SIGTERM cancel the command's context.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "cmd/cli/command/worker/up.h"
#include "pesk/pesklog/log.h"

namespace {

using vx::cli::FlagValue;

std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string item; std::getline(ss, item, ',');) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  struct Flag {
    const char* name;
    const char* env;
    const char* def;
    bool list;
  };
  const Flag flags[] = {
      {"worker-token", "WORKER_TOKEN", "", false},
      {"cmd", "ALLOWED_COMMANDS", "", true},
      {"k8s-runtime", "KUBERNETES_RUNTIME", "cluster", false},
      {"k8s-dev-cluster-to-proxy-to", nullptr, "minikube", false},
      {"k8s-cluster-name", "KUBERNETES_CLUSTER_NAME", "", false},
      {"postgres", "POSTGRES_CONNECTION_STRING", "", true},
      {"health-address", "VX_WORKER_HEALTH_ADDRESS", "", false},
      {"shutdown-timeout", "VX_WORKER_SHUTDOWN_TIMEOUT", "10s", false},
      {"threads", "VX_WORKER_THREADS", "1", false},
      {"max-streams", "VX_WORKER_MAX_STREAMS", "0", false},
      {"relay-url", "VX_RELAY_URL", "https://relay.velmora.cloud", false},
      {"api-url", "VX_API_URL", "https://api.velmora.cloud", false},
      {"runtime", "RUNTIME", "local", false},
  };
  std::map<std::string, FlagValue> values;
  for (const auto& f : flags) {
    FlagValue v;
    if (const char* e = f.env ? std::getenv(f.env) : nullptr) {
      v.values = f.list ? SplitCommas(e) : std::vector<std::string>{e};
      v.set = true;
    } else if (!f.list) {
      v.values = {f.def};
    }
    values[f.name] = v;
  }
  std::map<std::string, bool> given;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || !values.count(name.substr(2))) {
      std::fprintf(stderr, "unknown flag %s\n", argv[i]);
      return 2;
    }
    name = name.substr(2);
    auto& v = values[name];
    if (!given[name]) v.values.clear();
    given[name] = true;
    v.values.push_back(argv[i + 1]);
    v.set = true;
  }

  // Signals are taken by one thread, which cancels the command.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  vx::Context ctx = vx::Context::Background().WithCancel();
  std::thread([set, ctx] {
    int sig = 0;
    sigwait(&set, &sig);
    ctx.Cancel();
  }).detach();

  vx::cli::CommandContext c("worker up", values, {}, nullptr, ctx);
  auto st = vx::worker::Up(c);
  if (!st) {
    vx::pesk::Error(st.error().Text());
    return 1;
  }
  return 0;
}
