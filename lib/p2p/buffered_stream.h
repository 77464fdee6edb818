// A stream that first hands out bytes already read from it: what came in
// behind an HTTP answer head (a CONNECT tunnel's first bytes).
#pragma once

#include <cstring>
#include <string>

#include "lib/p2p/stream.h"

namespace vx::p2p {

class PrefixedStream : public Stream {
 public:
  PrefixedStream(std::shared_ptr<Stream> inner, std::string prefix)
      : inner_(std::move(inner)), prefix_(std::move(prefix)) {}
  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override {
    if (pos_ < prefix_.size()) {
      size_t n = std::min(buf.size(), prefix_.size() - pos_);
      std::memcpy(buf.data(), prefix_.data() + pos_, n);
      pos_ += n;
      if (pos_ == prefix_.size()) prefix_ = {};
      co_return n;
    }
    co_return co_await inner_->ReadSome(buf);
  }
  asio::awaitable<Status> Write(asio::const_buffer buf) override { return inner_->Write(buf); }
  size_t TryWrite(asio::const_buffer buf) override { return inner_->TryWrite(buf); }
  asio::awaitable<Status> CloseWrite() override { return inner_->CloseWrite(); }
  void Close() override { inner_->Close(); }
  void Reset() override { inner_->Reset(); }
  std::string Protocol() const override { return inner_->Protocol(); }
  PeerId RemotePeer() const override { return inner_->RemotePeer(); }

 private:
  std::shared_ptr<Stream> inner_;
  std::string prefix_;
  size_t pos_ = 0;
};

// Reads an HTTP/1.1 answer head (up to and including the blank line) of at
// most max bytes; *rest receives what was read past it.
asio::awaitable<Result<std::string>> ReadHttpHead(Stream& s, size_t max, std::string* rest);

// The status code of an answer's first line ("HTTP/1.1 200 OK"), its reason
// text in *reason; -1 when the line is not one.
int ParseStatusLine(const std::string& head, std::string* reason);

// The value of a header in an answer head (case-insensitive name), "" when absent.
std::string HeadHeader(const std::string& head, const std::string& name);

}  // namespace vx::p2p
