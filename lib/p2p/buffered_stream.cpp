#include "lib/p2p/buffered_stream.h"

#include "lib/base/text.h"

namespace vx::p2p {

asio::awaitable<Result<std::string>> ReadHttpHead(Stream& s, size_t max, std::string* rest) {
  std::string got;
  char buf[4096];
  while (true) {
    auto end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      *rest = got.substr(end + 4);
      got.resize(end + 4);
      co_return got;
    }
    if (got.size() > max) co_return Fail("answer head too long");
    auto n = co_await s.ReadSome(asio::buffer(buf));
    if (!n) co_return Fail(n.error());
    if (*n == 0) co_return Fail(got.empty() ? "connection closed before an answer" : "connection closed mid-answer");
    got.append(buf, *n);
  }
}

int ParseStatusLine(const std::string& head, std::string* reason) {
  auto eol = head.find("\r\n");
  std::string_view line(head.data(), eol == std::string::npos ? head.size() : eol);
  if (line.substr(0, 7) != "HTTP/1." || line.size() < 12 || line[8] != ' ') return -1;
  int code = 0;
  if (!ReadDigits(line, 9, 3, &code)) return -1;
  if (line.size() > 12 && line[12] != ' ') return -1;
  if (reason) *reason = std::string(Trim(line.size() > 12 ? line.substr(13) : std::string_view()));
  return code;
}

std::string HeadHeader(const std::string& head, const std::string& name) {
  for (const auto& line : SplitLines(head)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (EqualFold(Trim(std::string_view(line).substr(0, colon)), name))
      return std::string(Trim(std::string_view(line).substr(colon + 1)));
  }
  return "";
}

}  // namespace vx::p2p
