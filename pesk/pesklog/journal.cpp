#include "pesk/pesklog/journal.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstring>

namespace vx::pesk {

bool IsJournalStream(int fd, const char* journal_stream) {
  if (!journal_stream) return false;
  std::string_view s(journal_stream);
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  uint64_t dev = 0, ino = 0;
  auto d = std::from_chars(s.data(), s.data() + colon, dev);
  auto i = std::from_chars(s.data() + colon + 1, s.data() + s.size(), ino);
  if (d.ec != std::errc() || d.ptr != s.data() + colon || colon == 0) return false;
  if (i.ec != std::errc() || i.ptr != s.data() + s.size() || colon + 1 == s.size()) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;
}

std::string_view JournalPriorityPrefix(Level level) {
  switch (level) {
    case Level::Debug: return "<7>";
    case Level::Info: return "<6>";
    case Level::Warn: return "<4>";
    case Level::Error: return "<3>";
    default: return level < Level::Debug ? "<7>" : "<2>";
  }
}

}  // namespace vx::pesk
