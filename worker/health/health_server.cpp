#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include "worker/health/health_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "lib/base/steady_clock.h"
#include "lib/io/deadline.h"

namespace vx::worker::health {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A client gets this long to send a request or take an answer, idle
// keep-alive connections included.
constexpr std::chrono::seconds kIOTimeout{10};
constexpr uint32_t kHeaderLimit = 8 * 1024;
constexpr uint64_t kBodyLimit = 8 * 1024;

http::response<http::string_body> ToResponse(const HealthAnswer& a, const http::request<http::string_body>& req) {
  http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
  res.set(http::field::content_type, a.content_type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  if (!a.allow.empty()) res.set(http::field::allow, a.allow);
  res.keep_alive(req.keep_alive());
  // HEAD: the length GET would have, without the body.
  res.content_length(a.body.size());
  if (req.method() != http::verb::head) res.body() = a.body;
  return res;
}

asio::awaitable<void> ServeConnection(tcp::socket stream, const HealthEndpoints& endpoints, SteadyClock clock) {
  auto ex = stream.get_executor();
  auto close = [&stream] {
    error_code ignored;
    stream.close(ignored);
  };
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    std::optional<io::Deadline> deadline;
    deadline.emplace(ex, kIOTimeout, close, clock);
    error_code ec;
    co_await http::async_read(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // A request the parser refused gets an answer; a closed or timed-out
      // connection does not.
      const bool refused = ec.category() == error_code(http::error::bad_target).category() &&
                           ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (refused) {
        http::response<http::string_body> bad{http::status::bad_request, 11};
        bad.set(http::field::content_type, "text/plain; charset=utf-8");
        bad.set(http::field::connection, "close");
        bad.body() = "400 Bad Request";
        bad.prepare_payload();
        deadline.emplace(ex, kIOTimeout, close, clock);
        co_await http::async_write(stream, bad, asio::redirect_error(asio::use_awaitable, ec));
      }
      break;
    }
    const auto& req = parser.get();
    HealthAnswer answer = AnswerHealthRequest(std::string_view(req.method_string().data(), req.method_string().size()),
                                              std::string_view(req.target().data(), req.target().size()), endpoints);
    auto res = ToResponse(answer, req);
    const bool keep = res.keep_alive();
    deadline.emplace(ex, kIOTimeout, close, clock);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep) break;
  }
  error_code ignored;
  stream.shutdown(tcp::socket::shutdown_send, ignored);
}

// One descriptor held back for the health endpoints: when sessions have
// taken all the others, it is given up to accept a probe, and taken again
// once that connection has closed. (The metrics read /proc through
// descriptors opened at start.)
class SpareDescriptor {
 public:
  SpareDescriptor() { Take(); }
  ~SpareDescriptor() { Release(); }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;
  void Take() {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  bool Release() {
    if (fd_ < 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
  }

 private:
  int fd_ = -1;
};

bool OutOfDescriptors(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor, const HealthEndpoints& endpoints, SpareDescriptor& spare,
                                 SteadyClock clock) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (OutOfDescriptors(ec) && spare.Release()) continue;
    if (ec) {
      // The reserve comes back once descriptors are free again.
      spare.Take();
      // Out of descriptors and the like: wait a little instead of spinning.
      SteadyTimer pause(acceptor.get_executor(), clock);
      co_await pause.WaitFor(std::chrono::milliseconds(100));
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), ServeConnection(std::move(socket), endpoints, clock),
                   [&spare](std::exception_ptr) { spare.Take(); });
  }
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  const std::string host = ep.address().to_string();
  return (ep.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(ep.port());
}

error_code Bind(tcp::acceptor& acceptor, const tcp::endpoint& ep, bool dual_stack) {
  error_code ec;
  acceptor.open(ep.protocol(), ec);
  if (ec) return ec;
  // Lets a restarted worker bind at once while old connections linger in
  // TIME_WAIT; a port with a live listener is still refused.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (dual_stack) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

std::string BindError(const error_code& ec) {
  return ec == asio::error::address_in_use ? std::string("address already in use") : ec.message();
}

}  // namespace

struct HealthServer::Impl {
  // Declared first: the connections' coroutines refer to it until the
  // context below has destroyed them.
  HealthEndpoints endpoints;
  SpareDescriptor spare;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::string address;
  std::thread thread;
};

HealthServer::HealthServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HealthServer::~HealthServer() { Stop(); }

Result<std::unique_ptr<HealthServer>> HealthServer::Start(std::string_view address, HealthEndpoints endpoints,
                                                          SteadyClock clock) {
  auto addr = ParseHealthAddress(address);
  if (!addr) return Fail(addr.error());
  auto impl = std::make_unique<Impl>();
  impl->endpoints = std::move(endpoints);
  auto failed = [&](const std::string& why) {
    return Fail("listening on health address \"" + std::string(address) + "\": " + why);
  };
  if (addr->host.empty()) {
    // Every interface: IPv6 and IPv4 on one socket where the machine has
    // IPv6, IPv4 alone where it has not.
    auto ec = Bind(impl->acceptor, tcp::endpoint(asio::ip::address_v6::any(), addr->port), true);
    if (ec && ec != asio::error::address_in_use)
      ec = Bind(impl->acceptor, tcp::endpoint(asio::ip::address_v4::any(), addr->port), false);
    if (ec) return failed(BindError(ec));
  } else {
    error_code ec;
    tcp::resolver resolver(impl->ioc);
    auto results = resolver.resolve(addr->host, std::to_string(addr->port),
                                    tcp::resolver::numeric_service | tcp::resolver::passive, ec);
    if (ec || results.empty()) return failed("cannot resolve \"" + addr->host + "\": " + ec.message());
    for (const auto& r : results) {
      ec = Bind(impl->acceptor, r.endpoint(), false);
      if (!ec || ec == asio::error::address_in_use) break;
    }
    if (ec) return failed(BindError(ec));
  }
  {
    error_code ec;
    impl->address = FormatEndpoint(impl->acceptor.local_endpoint(ec));
  }
  Impl* raw = impl.get();
  asio::co_spawn(raw->ioc, AcceptLoop(raw->acceptor, raw->endpoints, raw->spare, clock), asio::detached);
  raw->thread = std::thread([raw] { raw->ioc.run(); });
  return std::unique_ptr<HealthServer>(new HealthServer(std::move(impl)));
}

std::string HealthServer::Address() const { return impl_->address; }

void HealthServer::Stop() {
  if (!impl_->thread.joinable()) return;
  impl_->ioc.stop();
  impl_->thread.join();
  error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace vx::worker::health
