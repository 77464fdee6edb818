#include "lib/p2p/multistream.h"

#include "lib/p2p/stream_io.h"
#include "lib/p2p/varint.h"

namespace vx::p2p {
namespace {

// Protocol IDs are short; a longer message is a misbehaving peer.
constexpr size_t kMaxMessage = 1024;
// Proposals a listener answers before giving up on the peer.
constexpr int kMaxProposals = 64;

asio::awaitable<Result<std::string>> ReadMessage(Stream& s) {
  auto body = co_await ReadLengthPrefixed(s, kMaxMessage);
  if (!body) co_return Fail(body.error().Wrap("multistream"));
  auto text = ParseMultistreamMessage(*body);
  if (!text) co_return Fail(text.error());
  co_return *text;
}

}  // namespace

Bytes MultistreamMessage(const std::string& text) {
  Bytes out;
  AppendUvarint(out, text.size() + 1);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\n');
  return out;
}

Result<std::string> ParseMultistreamMessage(const Bytes& body) {
  if (body.empty() || body.back() != '\n') return Fail("multistream: message does not end in a newline");
  return std::string(body.begin(), body.end() - 1);
}

asio::awaitable<Result<std::string>> SelectAsDialer(Stream& s, const std::vector<std::string>& protocols) {
  if (protocols.empty()) co_return Fail("multistream: no protocols to propose");
  Bytes first = MultistreamMessage(kMultistreamProtocol);
  Bytes proposal = MultistreamMessage(protocols[0]);
  first.insert(first.end(), proposal.begin(), proposal.end());
  auto st = co_await s.Write(asio::buffer(first));
  if (!st) co_return Fail(st.error().Wrap("multistream"));
  auto header = co_await ReadMessage(s);
  if (!header) co_return Fail(header.error());
  if (*header != kMultistreamProtocol) co_return Fail("multistream: unexpected header \"" + *header + "\"");
  for (size_t i = 0; i < protocols.size(); ++i) {
    if (i > 0) {
      Bytes next = MultistreamMessage(protocols[i]);
      st = co_await s.Write(asio::buffer(next));
      if (!st) co_return Fail(st.error().Wrap("multistream"));
    }
    auto answer = co_await ReadMessage(s);
    if (!answer) co_return Fail(answer.error());
    if (*answer == protocols[i]) co_return *answer;
    if (*answer != "na") co_return Fail("multistream: unexpected answer \"" + *answer + "\"");
  }
  std::string list;
  for (const auto& p : protocols) list += (list.empty() ? "" : ", ") + p;
  co_return Fail("protocols not supported: " + list);
}

asio::awaitable<Result<std::string>> SelectAsListener(Stream& s,
                                                      const std::function<bool(const std::string&)>& supported) {
  auto header = co_await ReadMessage(s);
  if (!header) co_return Fail(header.error());
  if (*header != kMultistreamProtocol) co_return Fail("multistream: unexpected header \"" + *header + "\"");
  Bytes out = MultistreamMessage(kMultistreamProtocol);
  for (int i = 0; i < kMaxProposals; ++i) {
    auto proposal = co_await ReadMessage(s);
    if (!proposal) co_return Fail(proposal.error());
    bool ok = *proposal != "na" && *proposal != "ls" && supported(*proposal);
    Bytes answer = MultistreamMessage(ok ? *proposal : "na");
    out.insert(out.end(), answer.begin(), answer.end());
    auto st = co_await s.Write(asio::buffer(out));
    if (!st) co_return Fail(st.error().Wrap("multistream"));
    out.clear();
    if (ok) co_return *proposal;
  }
  co_return Fail("multistream: too many proposals");
}

}  // namespace vx::p2p
