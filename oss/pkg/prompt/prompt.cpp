#include "oss/pkg/prompt/prompt.h"

#include "lib/prompt/prompt.h"

namespace vx::oss::prompt {

namespace {

template <class T, class IdOf>
Result<T> Choose(const std::string& message, const std::vector<T>& items, IdOf id_of) {
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(id_of(i));
  auto chosen = vx::prompt::Select(message, ids);
  if (!chosen) return Fail(chosen.error());
  for (const auto& i : items)
    if (id_of(i) == *chosen) return i;
  return Fail("no such choice: " + *chosen);
}

}  // namespace

Result<client::TGHandler> Handler(const Context& ctx, const client::Client& c) {
  auto list = client::RecordOf(c.AdminListHandlersWithResponse(ctx), "listing");
  if (!list) return Fail(list.error());
  return Choose("Select a handler", list->res, [](const client::TGHandler& h) { return h.id; });
}

Result<client::TargetGroup> TargetGroup(const Context& ctx, const client::Client& c) {
  auto list = client::RecordOf(c.AdminListTargetGroupsWithResponse(ctx), "listing");
  if (!list) return Fail(list.error());
  return Choose("Select a target group", list->targetGroups, [](const client::TargetGroup& g) { return g.id; });
}

}  // namespace vx::oss::prompt
