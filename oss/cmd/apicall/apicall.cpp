#include "oss/cmd/apicall/apicall.h"

#include "oss/pkg/config/config.h"
#include "oss/pkg/prompt/prompt.h"

namespace vx::oss::cmd::apicall {

Result<std::shared_ptr<client::Client>> NewClient(const cli::CommandContext& c) {
  auto cfg = config::Load();
  if (!cfg) return Fail(cfg.error());
  return client::FromConfig(c.Ctx(), *cfg);
}

Result<std::string> FlagOrInput(const cli::CommandContext& c, const std::string& flag, const std::string& question,
                                const vx::prompt::InputOptions& opts) {
  if (auto value = c.String(flag); !value.empty()) return value;
  auto answer = vx::prompt::Input(question, opts);
  if (!answer) return Fail(vx::prompt::NameTheAnswer(answer.error(), "--" + flag));
  return answer;
}

Result<std::string> HandlerID(const cli::CommandContext& c, const client::Client& api, const std::string& flag) {
  if (auto id = c.String(flag); !id.empty()) return id;
  auto h = prompt::Handler(c.Ctx(), api);
  if (!h) return Fail(vx::prompt::NameTheAnswer(h.error(), "--" + flag));
  return h->id;
}

Result<std::string> TargetGroupID(const cli::CommandContext& c, const client::Client& api, const std::string& flag) {
  if (auto id = c.String(flag); !id.empty()) return id;
  auto g = prompt::TargetGroup(c.Ctx(), api);
  if (!g) return Fail(vx::prompt::NameTheAnswer(g.error(), "--" + flag));
  return g->id;
}

}  // namespace vx::oss::cmd::apicall
