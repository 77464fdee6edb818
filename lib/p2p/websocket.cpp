#include "lib/p2p/websocket.h"

#include <openssl/sha.h>

#include <cstring>

#include "lib/base/async.h"
#include "lib/base/base64.h"
#include "lib/base/secure_random.h"
#include "lib/base/text.h"
#include "lib/p2p/buffered_stream.h"

namespace vx::p2p {
namespace {

constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr int kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10;
constexpr size_t kMaxHead = 16 * 1024;
// Bytes of one outgoing frame: bounds the copy that masking needs.
constexpr size_t kMaxFrame = 256 * 1024;
constexpr size_t kReadBuffer = 64 * 1024;

std::string AcceptFor(const std::string& key) {
  std::string in = key + kAcceptGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Writes src XOR the mask into dst (which may be src), starting at offset
// `phase` of the mask; eight bytes at a time.
void MaskCopy(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t mask[4], size_t phase) {
  uint8_t rot[8];
  for (int i = 0; i < 8; ++i) rot[i] = mask[(phase + i) % 4];
  uint64_t wide;
  std::memcpy(&wide, rot, 8);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, src + i, 8);
    v ^= wide;
    std::memcpy(dst + i, &v, 8);
  }
  for (; i < n; ++i) dst[i] = src[i] ^ rot[i % 4];
}

void ApplyMask(uint8_t* data, size_t n, const uint8_t mask[4], size_t phase) { MaskCopy(data, data, n, mask, phase); }

class WsConn : public Stream, public std::enable_shared_from_this<WsConn> {
 public:
  WsConn(std::shared_ptr<Stream> raw, std::string early, const asio::any_io_executor& ex)
      : raw_(std::move(raw)), written_(ex) {
    size_t n = std::min(early.size(), kReadBuffer);
    std::memcpy(in_.get(), early.data(), n);
    in_end_ = n;
  }

  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override {
    auto self = shared_from_this();
    if (buf.size() == 0) co_return size_t{0};
    while (true) {
      if (eof_) co_return size_t{0};
      if (left_ > 0) {
        auto* out = static_cast<uint8_t*>(buf.data());
        size_t want = static_cast<size_t>(std::min<uint64_t>(left_, buf.size()));
        size_t n;
        if (in_pos_ < in_end_) {
          n = std::min(want, in_end_ - in_pos_);
          std::memcpy(out, in_.get() + in_pos_, n);
          in_pos_ += n;
        } else {
          // Straight into the caller's buffer: no copy for the bulk of a message.
          auto got = co_await raw_->ReadSome(asio::buffer(out, want));
          if (!got) co_return Fail(got.error());
          if (*got == 0) co_return Fail(Error(ErrConnectionClosed).Wrap("websocket: connection closed mid-message"));
          n = *got;
        }
        if (frame_.masked) ApplyMask(out, n, frame_.mask, phase_);
        phase_ += n;
        left_ -= n;
        co_return n;
      }
      auto st = co_await NextDataFrame();
      if (!st) co_return Fail(st.error());
    }
  }

  asio::awaitable<Status> Write(asio::const_buffer buf) override {
    auto self = shared_from_this();
    const auto* p = static_cast<const uint8_t*>(buf.data());
    size_t left = buf.size();
    while (left > 0) {
      size_t n = std::min(left, kMaxFrame);
      auto st = co_await SendFrame(kBinary, p, n);
      if (!st) co_return st;
      p += n;
      left -= n;
    }
    co_return Ok();
  }

  asio::awaitable<Status> CloseWrite() override {
    auto self = shared_from_this();
    // A WebSocket has no half-close: the close message ends our side.
    if (!close_sent_) {
      close_sent_ = true;
      const uint8_t normal[2] = {0x03, 0xe8};  // 1000, normal closure
      auto st = co_await SendFrame(kClose, normal, sizeof normal);
      if (!st) co_return st;
    }
    co_return co_await raw_->CloseWrite();
  }
  void Close() override { raw_->Close(); }
  void Reset() override { raw_->Reset(); }
  std::string Protocol() const override { return "/ws"; }
  PeerId RemotePeer() const override { return {}; }

 private:
  // Reads at least n buffered bytes; false at the end of the stream.
  asio::awaitable<Result<bool>> Buffer(size_t n) {
    while (in_end_ - in_pos_ < n) {
      if (in_pos_ > 0) {
        std::memmove(in_.get(), in_.get() + in_pos_, in_end_ - in_pos_);
        in_end_ -= in_pos_;
        in_pos_ = 0;
      }
      auto got = co_await raw_->ReadSome(asio::buffer(in_.get() + in_end_, kReadBuffer - in_end_));
      if (!got) co_return Fail(got.error());
      if (*got == 0) co_return false;
      in_end_ += *got;
    }
    co_return true;
  }

  // Reads frame headers, handling control frames, until a data frame with
  // payload (or the end).
  asio::awaitable<Status> NextDataFrame() {
    while (true) {
      WebSocketFrame f;
      while (true) {
        auto parsed = ParseWebSocketFrameHeader(in_.get() + in_pos_, in_end_ - in_pos_);
        if (!parsed) co_return Fail(parsed.error());
        if (parsed->consumed > 0) {
          f = *parsed;
          in_pos_ += f.consumed;
          break;
        }
        auto more = co_await Buffer(in_end_ - in_pos_ + 1);
        if (!more) co_return Fail(more.error());
        if (!*more) {
          if (in_end_ == in_pos_) {
            eof_ = true;  // a peer that ends without a close message
            co_return Ok();
          }
          co_return Fail(Error(ErrConnectionClosed).Wrap("websocket: connection closed mid-frame"));
        }
      }
      if (f.opcode == kBinary || f.opcode == kText || f.opcode == kContinuation) {
        frame_ = f;
        left_ = f.len;
        phase_ = 0;
        if (left_ > 0) co_return Ok();
        continue;
      }
      // Control frames are short (the header parser checks it): read whole.
      auto got = co_await Buffer(static_cast<size_t>(f.len));
      if (!got) co_return Fail(got.error());
      if (!*got) co_return Fail(Error(ErrConnectionClosed).Wrap("websocket: connection closed mid-frame"));
      std::string payload(reinterpret_cast<const char*>(in_.get()) + in_pos_, static_cast<size_t>(f.len));
      in_pos_ += static_cast<size_t>(f.len);
      if (f.masked) ApplyMask(reinterpret_cast<uint8_t*>(payload.data()), payload.size(), f.mask, 0);
      if (f.opcode == kPing) {
        auto st = co_await SendFrame(kPong, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
        if (!st) co_return st;
      } else if (f.opcode == kClose) {
        if (!close_sent_) {
          close_sent_ = true;
          co_await SendFrame(kClose, reinterpret_cast<const uint8_t*>(payload.data()),
                             std::min<size_t>(payload.size(), 2));
        }
        eof_ = true;
        co_return Ok();
      }
    }
  }

  // One frame at a time on the wire, whichever coroutine sends it.
  asio::awaitable<Status> SendFrame(int opcode, const uint8_t* data, size_t n) {
    while (writing_) co_await written_.Wait();
    if (failed_) co_return Fail(ErrConnectionClosed);
    writing_ = true;
    uint8_t mask[4];
    FillSecureRandom(mask, sizeof mask);
    std::string header = WebSocketFrameHeader(opcode, n, mask);
    std::memcpy(out_.get(), header.data(), header.size());
    MaskCopy(out_.get() + header.size(), data, n, mask, 0);
    auto st = co_await raw_->Write(asio::buffer(out_.get(), header.size() + n));
    if (!st) failed_ = true;
    writing_ = false;
    written_.NotifyAll();
    co_return st;
  }

  std::shared_ptr<Stream> raw_;
  std::unique_ptr<uint8_t[]> in_ = std::make_unique_for_overwrite<uint8_t[]>(kReadBuffer);
  size_t in_pos_ = 0, in_end_ = 0;
  WebSocketFrame frame_;
  uint64_t left_ = 0;  // payload bytes of the current data frame still to read
  size_t phase_ = 0;   // offset into the current frame's payload, for unmasking
  bool eof_ = false;
  bool close_sent_ = false;
  bool writing_ = false, failed_ = false;
  // One frame: the longest header and kMaxFrame bytes (control frames are shorter).
  std::unique_ptr<uint8_t[]> out_ = std::make_unique_for_overwrite<uint8_t[]>(14 + kMaxFrame);
  Notifier written_;
};

}  // namespace

std::string WebSocketFrameHeader(int opcode, uint64_t len, const uint8_t mask[4]) {
  std::string h;
  h += static_cast<char>(0x80 | (opcode & 0x0f));
  if (len < 126) {
    h += static_cast<char>(0x80 | len);
  } else if (len <= 0xffff) {
    h += static_cast<char>(0x80 | 126);
    h += static_cast<char>(len >> 8);
    h += static_cast<char>(len & 0xff);
  } else {
    h += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) h += static_cast<char>((len >> (8 * i)) & 0xff);
  }
  h.append(reinterpret_cast<const char*>(mask), 4);
  return h;
}

Result<WebSocketFrame> ParseWebSocketFrameHeader(const uint8_t* d, size_t n) {
  WebSocketFrame f;
  if (n < 2) return f;
  if (d[0] & 0x70) return Fail("websocket: reserved bits set without an extension");
  f.fin = d[0] & 0x80;
  f.opcode = d[0] & 0x0f;
  f.masked = d[1] & 0x80;
  uint64_t len = d[1] & 0x7f;
  size_t pos = 2;
  if (len == 126) {
    if (n < 4) return f;
    len = (uint64_t{d[2]} << 8) | d[3];
    pos = 4;
  } else if (len == 127) {
    if (n < 10) return f;
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | d[2 + i];
    if (len >> 63) return Fail("websocket: frame length out of range");
    pos = 10;
  }
  if (f.masked) {
    if (n < pos + 4) return f;
    std::memcpy(f.mask, d + pos, 4);
    pos += 4;
  }
  bool control = f.opcode >= 8;
  if (control && (len > 125 || !f.fin)) return Fail("websocket: malformed control frame");
  if (f.opcode > kBinary && !control) return Fail("websocket: unknown opcode " + std::to_string(f.opcode));
  if (control && f.opcode > kPong) return Fail("websocket: unknown opcode " + std::to_string(f.opcode));
  f.len = len;
  f.consumed = pos;
  return f;
}

asio::awaitable<Result<std::shared_ptr<Stream>>> WebSocketClient(std::shared_ptr<Stream> raw, const std::string& host,
                                                                 const std::string& path) {
  auto ex = co_await asio::this_coro::executor;
  std::string key = Base64Encode(SecureRandomBytes(16));
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                    "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  auto st = co_await raw->Write(asio::buffer(req));
  if (!st) co_return Fail(st.error().Wrap("websocket upgrade"));
  std::string rest;
  auto head = co_await ReadHttpHead(*raw, kMaxHead, &rest);
  if (!head) co_return Fail(head.error().Wrap("websocket upgrade"));
  std::string reason;
  int code = ParseStatusLine(*head, &reason);
  if (code != 101)
    co_return Fail("websocket upgrade refused: " +
                   (code < 0 ? std::string("not an HTTP answer") : std::to_string(code) + " " + reason));
  if (!EqualFold(HeadHeader(*head, "Upgrade"), "websocket") ||
      HeadHeader(*head, "Sec-WebSocket-Accept") != AcceptFor(key))
    co_return Fail("websocket upgrade: the answer does not accept this key");
  co_return std::shared_ptr<Stream>(std::make_shared<WsConn>(std::move(raw), std::move(rest), ex));
}

}  // namespace vx::p2p
