#include "pkg/configfile/configfile.h"

#include "pesk/pesklog/log.h"

namespace vx::configfile {

namespace {
bool FromEnvironment(const Settings& s) { return !Getenv(s.env_var).empty(); }
}  // namespace

Result<std::string> Path(const Settings& s) {
  if (auto p = Getenv(s.env_var); !p.empty()) return p;
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  return *home + "/" + s.home_dir() + "/config";
}

Result<std::optional<std::string>> Read(const Settings& s, const std::string& path) {
  bool from_env = FromEnvironment(s);
  pesk::Debugw("loading config", "path", path);
  auto text = ReadFile(path);
  if (!text) {
    if (!from_env && text.error().Is(ErrFileNotFound)) return std::optional<std::string>{};
    return Fail(text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

Status Write(const Settings& s, const std::string& path, std::string_view text) {
  if (!FromEnvironment(s)) {
    auto dir = path.substr(0, path.rfind('/'));
    if (auto st = MakeDirs(dir, 0777); !st) return st;
  }
  if (auto st = WriteFileAtomic(path, text, LinkMode::kFollow, s.write); !st)
    return Fail(st.error().Wrap("writing config file " + path));
  return Ok();
}

}  // namespace vx::configfile
