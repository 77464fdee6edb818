// Lines for the systemd journal: a service's standard error is a stream
// journald files at one priority unless each line starts with "<N>".
#pragma once

#include <string_view>

#include "pesk/pesklog/log.h"

namespace vx::pesk {

// Whether fd is the stream named by JOURNAL_STREAM ("device:inode" of the
// journal connection); null or malformed text is no.
bool IsJournalStream(int fd, const char* journal_stream);

// The sd-daemon(3) prefix for a level: "<7>" debug, "<6>" info, "<4>" warn,
// "<3>" error, "<2>" above.
std::string_view JournalPriorityPrefix(Level level);

}  // namespace vx::pesk
