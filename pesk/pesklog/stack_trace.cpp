#include "pesk/pesklog/stack_trace.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

namespace vx::pesk {
namespace {

constexpr int kMaxFrames = 256;

thread_local void* t_caller = nullptr;

int FindBuildId(struct dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<std::string*>(data);
  // The first object is the program itself.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
    const char* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) n;
      std::memcpy(&n, p, sizeof n);
      const char* name = p + sizeof n;
      const char* desc = name + ((n.n_namesz + 3) & ~3u);
      if (desc + n.n_descsz > end) break;
      if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        static const char* hex = "0123456789abcdef";
        for (unsigned k = 0; k < n.n_descsz; ++k) {
          auto b = static_cast<unsigned char>(desc[k]);
          *out += hex[b >> 4];
          *out += hex[b & 15];
        }
        return 1;
      }
      p = desc + ((n.n_descsz + 3) & ~3u);
    }
  }
  return 1;
}

// The program's file name, which dladdr() does not reliably report.
const std::string& ProgramName() {
  static const std::string name = [] {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string("program");
    std::string s(path, static_cast<size_t>(n));
    return s.substr(s.rfind('/') + 1);
  }();
  return name;
}

const void* ProgramBase() {
  static const void* base = [] {
    const void* b = nullptr;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
          *static_cast<const void**>(data) = reinterpret_cast<const void*>(info->dlpi_addr);
          return 1;
        },
        &b);
    return b;
  }();
  return base;
}

// "module+0xoffset" for a return address; the offset names the call itself
// (one byte back), which is the line addr2line should report.
std::string Frame(void* pc) {
  Dl_info info{};
  char off[32];
  auto* at = static_cast<char*>(pc) - 1;
  if (!::dladdr(at, &info) || !info.dli_fbase) {
    std::snprintf(off, sizeof off, "?+0x%zx", reinterpret_cast<size_t>(at));
    return off;
  }
  std::snprintf(off, sizeof off, "+0x%zx", static_cast<size_t>(at - static_cast<char*>(info.dli_fbase)));
  std::string module = "?";
  if (info.dli_fbase == ProgramBase()) {
    module = ProgramName();
  } else if (info.dli_fname && *info.dli_fname) {
    module = info.dli_fname;
    module = module.substr(module.rfind('/') + 1);
  }
  return module + off;
}

}  // namespace

const std::string& ProgramBuildId() {
  static const std::string id = [] {
    std::string s;
    dl_iterate_phdr(FindBuildId, &s);
    return s;
  }();
  return id;
}

namespace detail {
void NoteCaller(void* return_address) { t_caller = return_address; }
}  // namespace detail

[[gnu::noinline]] std::string StackTrace(size_t budget) {
  std::array<void*, kMaxFrames> frames;
  const int n = ::backtrace(frames.data(), kMaxFrames);
  // Start at the frame the message function returns to; without a noted
  // caller, just below this function.
  int first = 1;
  for (int i = 1; i < n; ++i) {
    if (t_caller && frames[i] == t_caller) {
      first = i;
      break;
    }
  }
  t_caller = nullptr;

  std::string out = "build-id " + (ProgramBuildId().empty() ? std::string("none") : ProgramBuildId());
  if (out.size() > budget) return {};
  // Escaped, each newline takes two bytes.
  size_t escaped = out.size();
  // Room kept for the line that counts what was left out.
  constexpr size_t kOmittedLine = 2 + 24;
  // A full buffer means the stack went on beyond it.
  const bool more = n == kMaxFrames;
  auto omitted = [&](int count) {
    if (count == 0) return std::string("\n+more frames");
    return "\n+" + std::to_string(count) + (more ? " or more" : "") + " frames";
  };
  for (int i = first; i < n; ++i) {
    std::string f = Frame(frames[i]);
    const bool last = i + 1 == n && !more;
    if (escaped + 2 + f.size() + (last ? 0 : kOmittedLine) > budget) return out + omitted(n - i);
    out += '\n';
    out += f;
    escaped += 2 + f.size();
  }
  if (more) out += omitted(0);
  return out;
}

}  // namespace vx::pesk
