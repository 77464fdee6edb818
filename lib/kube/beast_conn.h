// Internal: a Conn as a Boost.Beast AsyncStream, so that Beast's HTTP
// parser and serializer run over libp2p streams and API server connections
// alike. Include only from the few files that use Beast.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <memory>
#include <vector>

#include "lib/kube/conn.h"

namespace vx::kube {

class BeastConn {
 public:
  using executor_type = asio::any_io_executor;

  BeastConn(executor_type ex, std::shared_ptr<Conn> conn) : ex_(std::move(ex)), conn_(std::move(conn)) {}
  executor_type get_executor() const noexcept { return ex_; }
  const std::shared_ptr<Conn>& conn() const { return conn_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    asio::mutable_buffer first;
    for (auto b : boost::beast::buffers_range_ref(buffers)) {
      if (b.size() > 0) {
        first = b;
        break;
      }
    }
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, asio::mutable_buffer buf) {
          if (buf.size() == 0) {
            auto ex = asio::get_associated_executor(handler, ex_);
            asio::post(ex, [h = std::move(handler)]() mutable { h(boost::system::error_code{}, 0); });
            return;
          }
          auto ex = asio::get_associated_executor(handler, ex_);
          asio::co_spawn(ex_, conn_->ReadSome(buf),
                         asio::bind_executor(
                             ex, [h = std::move(handler), c = conn_](std::exception_ptr e, Result<size_t> r) mutable {
                               if (e || !r) return h(asio::error::connection_reset, 0);
                               if (*r == 0) return h(asio::error::eof, 0);
                               h(boost::system::error_code{}, *r);
                             }));
        },
        token, first);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    // Several small buffers (header and body pieces) go out in one write.
    size_t count = 0, total = 0;
    asio::const_buffer single;
    for (auto b : boost::beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      if (count == 0) single = b;
      ++count;
      total += b.size();
    }
    auto flat = std::make_shared<std::vector<char>>();
    asio::const_buffer out = single;
    if (count > 1) {
      size_t cap = std::min<size_t>(total, 256 * 1024);
      flat->reserve(cap);
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        size_t take = std::min(b.size(), cap - flat->size());
        auto p = static_cast<const char*>(b.data());
        flat->insert(flat->end(), p, p + take);
        if (flat->size() == cap) break;
      }
      out = asio::buffer(*flat);
    }
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, asio::const_buffer buf, std::shared_ptr<std::vector<char>> keep) {
          auto ex = asio::get_associated_executor(handler, ex_);
          if (buf.size() == 0) {
            asio::post(ex, [h = std::move(handler)]() mutable { h(boost::system::error_code{}, 0); });
            return;
          }
          asio::co_spawn(ex_, conn_->Write(buf),
                         asio::bind_executor(ex, [h = std::move(handler), n = buf.size(), keep, c = conn_](
                                                     std::exception_ptr e, Status st) mutable {
                           if (e || !st) return h(asio::error::connection_reset, 0);
                           h(boost::system::error_code{}, n);
                         }));
        },
        token, out, flat);
  }

 private:
  executor_type ex_;
  std::shared_ptr<Conn> conn_;
};

}  // namespace vx::kube
