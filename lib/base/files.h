// File helpers. Every file the program writes goes through WriteFileAtomic:
// a temporary file beside the target, written, flushed and given its mode
// before it is renamed over the old one, so a failure never leaves a
// half-written file and the old content survives. The caller says whose file
// it is, which decides what a symbolic link at the path means (LinkMode).
// Errors name the path the caller gave.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "lib/base/error.h"

namespace vx {

inline const Sentinel ErrFileNotFound{"no such file or directory"};

// Reads a whole file. A missing file gives an error that Is(ErrFileNotFound).
Result<std::string> ReadFile(const std::string& path);
// Reads a file only this user can have written, for what the program keeps
// for itself (its caches): a link, a file of another user or one that others
// may write is refused.
Result<std::string> ReadOwnFile(const std::string& path);

enum class LinkMode {
  // The user's files (kubeconfig, configuration files), which may be linked
  // on purpose: written as writing the path in place would, through links to
  // the file they name (created when missing), refusing a file this process
  // may not write.
  kFollow,
  // Files the program alone owns (its caches, tokens, key material): the
  // path itself is replaced, a link there included, and never followed, so a
  // planted link cannot send secrets to another file or replace a device.
  kReplace,
};

struct WriteOptions {
  mode_t mode = 0600;
  // Keep the existing file's mode instead of `mode` when it exists.
  bool keep_existing_mode = false;
};
Status WriteFileAtomic(const std::string& path, std::string_view data, LinkMode links, WriteOptions opts = {});

// The file a write to `path` lands in: symbolic links followed one by one,
// also to a target that does not exist yet. Not a link: `path` itself.
Result<std::string> WriteTarget(const std::string& path);

// Creates the directory and its parents with the given mode (like mkdir -p).
Status MakeDirs(const std::string& path, mode_t mode = 0700);

// Creates the directory (and parents) for files only the user may read. An
// existing one that others may enter or write is tightened to 0700; one that
// is not a directory or belongs to another user is refused.
Status MakePrivateDir(const std::string& path);

// The user's home directory ($HOME, else the password database).
Result<std::string> HomeDir();
// Expands a leading "~" or "~/" to the home directory.
std::string ExpandHome(const std::string& path);

// Environment access: unset reads as empty.
std::string Getenv(const char* name);
bool HasEnv(const char* name);

}  // namespace vx
