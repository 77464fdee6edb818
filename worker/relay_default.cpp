// The real parts of a connection attempt: the relay's WorkerService over
// Connect, a libp2p host, the machine's host name.
#include <unistd.h>

#include <climits>

#include "pesk/pesklog/log.h"
#include "worker/relay.h"
#include "worker/relay_proxy.h"

namespace vx::worker {

namespace asio = boost::asio;

namespace {
// The host's own lines (refused peers, broken connections) go to the worker's log.
void LogHostLine(p2p::LogLevel level, const std::string& text) {
  switch (level) {
    case p2p::LogLevel::Debug: pesk::Debug(text); break;
    case p2p::LogLevel::Info: pesk::Info(text); break;
    case p2p::LogLevel::Warn: pesk::Warn(text); break;
    case p2p::LogLevel::Error: pesk::Error(text); break;
  }
}
}  // namespace

RelayDeps DefaultRelayDeps(size_t max_streams) {
  RelayDeps d;
  d.new_client = [](const std::string& token, const std::string& relay_url) {
    return NewWorkerClient(token, {WithWorkerAPIURL(relay_url)});
  };
  d.new_host = [max_streams](asio::any_io_executor ex, p2p::PrivateKey key) {
    p2p::HostOptions opts;
    opts.listen_addrs = {};              // the worker listens nowhere
    opts.enable_relay_transport = true;  // accept relayed connections, reserve nothing
    opts.log = LogHostLine;
    opts.max_streams_per_connection = max_streams;
    opts.proxy_for = RelayProxyChooser(http::ProcessEnv());
    return p2p::Host::Create(ex, std::move(key), opts);
  };
  d.host_name = []() -> Result<std::string> {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return Fail("reading host name failed");
    return std::string(buf);
  };
  return d;
}

}  // namespace vx::worker
