#include <boost/asio/ip/address.hpp>
#include <chrono>

#include "cmd/cli/command/pg/actions.h"
#include "cmd/cli/command/pg/connection_string.h"
#include "cmd/cli/command/pg/proxy.h"
#include "lib/base/duration.h"
#include "lib/x509/x509.h"
#include "pesk/pesklog/log.h"
#include "pkg/clientcert/service.h"

namespace vx::cmd::pg {
namespace {

Result<ProxyCredentials> ToProxyCredentials(const clientcert::IssuedCertificate& issued) {
  auto cert = x509::ParseFirstCertificatePEM(issued.cert_pem);
  if (!cert) return Fail(cert.error());
  auto start = x509::NotBefore(cert->get());
  if (!start) return Fail(start.error());
  auto end = x509::NotAfter(cert->get());
  if (!end) return Fail(end.error());
  return ProxyCredentials{issued.cert_pem, issued.key_pem,
                          std::chrono::duration_cast<std::chrono::seconds>(*end - *start)};
}

Result<uint16_t> PortFlag(const cli::CommandContext& cmd) {
  int64_t port = cmd.Int("port");
  if (port < 0 || port > 65535) return Fail("--port " + std::to_string(port) + ": not a port number (0 to 65535)");
  return uint16_t(port);
}

}  // namespace

Status Proxy(const cli::CommandContext& cmd) {
  ProxyOptions opts;
  opts.address = cmd.String("address");
  boost::system::error_code bad;
  auto addr = boost::asio::ip::make_address(opts.address, bad);
  if (bad) return Fail("--address " + opts.address + ": not an IP address");
  auto port = PortFlag(cmd);
  if (!port) return Fail(port.error());
  opts.port = *port;
  auto grace = ParseDuration(cmd.String("shutdown-timeout"));
  if (!grace) return Fail(grace.error().Wrap("--shutdown-timeout"));
  opts.shutdown_timeout = *grace;
  opts.relay_host = cmd.String("server-host");
  opts.relay_port = cmd.String("server-port");

  // Signed in, a certificate, the CA and the database, all before listening.
  auto access = PrepareDatabaseAccess(cmd, false);
  if (!access) return Fail(access.error());
  opts.database = access->database;
  opts.ca_pem = access->ca_pem;
  auto first = ToProxyCredentials(access->issued);
  if (!first) return Fail(first.error());
  auto cert = x509::ParseFirstCertificatePEM(access->issued.cert_pem);
  const std::string user = cert ? x509::SubjectCommonName(cert->get()) : "";

  if (!addr.is_loopback())
    pesk::Warnf(
        "listening on %s, not on loopback: whoever reaches this address uses the database as you, "
        "without a password",
        opts.address);
  auto api = access->api;
  const std::string org = access->org;
  RenewFunc renew = [api, org](const Context& ctx) -> Result<ProxyCredentials> {
    auto issued = clientcert::IssueFromService(ctx, *api, org);
    if (!issued) return Fail(issued.error());
    return ToProxyCredentials(*issued);
  };
  return RunProxy(cmd.Ctx(), opts, *first, std::move(renew), [&](const std::string& host, uint16_t bound) {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::string conn =
        "host=" + QuoteConnValue(host) + " port=" + std::to_string(bound) + " dbname=" + QuoteConnValue(opts.database);
    if (!user.empty()) conn += " user=" + QuoteConnValue(user);
    pesk::Infof("Listening on %s:%d for database \"%s\": psql \"%s\"", shown, bound, opts.database, conn);
  });
}

}  // namespace vx::cmd::pg
