// Stack traces of error entries that stay small and decodable after the fact:
//
//   build-id 8f3c…
//   vx+0x1a2b3c
//   libc.so.6+0x2724a
//
// One line names the program's build-id (the name of its debug file under
// /usr/lib/debug/.build-id), then each frame is its module and the offset of
// the call within it, which `addr2line -e` with that debug file turns into
// function, file and line (scripts/decode-stacktrace). Addresses themselves
// are randomised per run and mean nothing later.
#pragma once

#include <cstddef>
#include <string>

namespace vx::pesk {

// The trace of the calling thread, starting at the caller of the message
// function. `budget` bounds its size once JSON-escaped (each newline counts
// two bytes); frames that do not fit are left out and counted on the last
// line. An empty text when not even the build-id line fits.
std::string StackTrace(size_t budget);

// The program's GNU build-id in hex, or "" when it was linked without one.
const std::string& ProgramBuildId();

namespace detail {
// Set by the message functions: where they were called from, so that the
// trace can leave out the logging library's own frames.
void NoteCaller(void* return_address);
}  // namespace detail

}  // namespace vx::pesk
