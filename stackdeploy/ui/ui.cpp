#include "stackdeploy/ui/ui.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "lib/aws/client.h"
#include "stackdeploy/console/console.h"
#include "stackdeploy/console/spinner/spinner.h"
#include "lib/base/text.h"

namespace vx::stackdeploy::ui {

namespace {

bool In(std::string_view s, const std::vector<std::string_view>& set) {
  for (auto x : set)
    if (s == x) return true;
  return false;
}

// Resources counted done and in progress for a stack in this status.
void Count(std::string_view stack_status, const std::map<std::string, std::string>& resources, int& done,
           int& in_progress) {
  done = in_progress = 0;
  std::vector<std::string_view> done_set, progress_set;
  if (In(stack_status, {"CREATE_IN_PROGRESS", "IMPORT_IN_PROGRESS", "REVIEW_IN_PROGRESS", "UPDATE_IN_PROGRESS",
                        "UPDATE_COMPLETE_CLEANUP_IN_PROGRESS"})) {
    done_set = {"CREATE_COMPLETE", "IMPORT_COMPLETE", "UPDATE_COMPLETE",
                "CREATE_FAILED",   "IMPORT_FAILED",   "UPDATE_FAILED"};
    progress_set = {"CREATE_IN_PROGRESS", "IMPORT_IN_PROGRESS", "UPDATE_IN_PROGRESS"};
  } else if (stack_status == "DELETE_IN_PROGRESS") {
    done_set = {"DELETE_COMPLETE", "DELETE_FAILED", "DELETE_SKIPPED"};
    progress_set = {"DELETE_IN_PROGRESS"};
  } else if (In(stack_status, {"ROLLBACK_IN_PROGRESS", "IMPORT_ROLLBACK_IN_PROGRESS", "UPDATE_ROLLBACK_IN_PROGRESS",
                               "UPDATE_ROLLBACK_COMPLETE_CLEANUP_IN_PROGRESS"})) {
    done_set = {"DELETE_COMPLETE", "DELETE_FAILED", "DELETE_SKIPPED", "IMPORT_ROLLBACK_COMPLETE",
                "IMPORT_ROLLBACK_FAILED"};
    progress_set = {"DELETE_IN_PROGRESS", "IMPORT_ROLLBACK_IN_PROGRESS"};
  } else {
    return;
  }
  for (const auto& [id, st] : resources) {
    if (In(st, done_set)) ++done;
    else if (In(st, progress_set)) ++in_progress;
  }
}

std::string Plural(int n) { return n == 1 ? "resource" : "resources"; }

// Indent without trimming the first line's own indentation, so nested
// listings keep their markers aligned with the lines under them.
std::string IndentKeepingLayout(std::string_view prefix, std::string_view text) {
  auto b = text.find_first_not_of("\r\n");
  auto e = text.find_last_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos || e == std::string_view::npos) return std::string(prefix);
  auto lines = SplitLines(text.substr(b, e - b + 1));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += prefix;
    out += lines[i];
  }
  return out;
}

StackOutput stackResourceStatuses(const cfn::Cfn& c, const Context& ctx, const cf::Stack& s) {
  std::map<std::string, std::string> R, N;
  std::vector<std::string> M;

  if (auto cs = c.GetChangeSet(ctx, s.StackName, s.ChangeSetId); cs) {
    for (const auto& ch : cs->Changes) {
      const auto& rc = ch.ResourceChange;
      R[rc.LogicalResourceId] = "REVIEW_IN_PROGRESS";
      if (rc.ResourceType == "AWS::CloudFormation::Stack")
        N[rc.LogicalResourceId] = console::Yellow("Stack " + rc.LogicalResourceId) + ": " + console::Grey("PENDING");
    }
  }

  auto resources = c.GetStackResources(ctx, s.StackName);
  if (resources) {
    for (const auto& r : *resources) {
      R[r.LogicalResourceId] = r.ResourceStatus;
      if (mapStatus(r.ResourceStatus) == StatusCategory::Failed && !r.ResourceStatusReason.empty() &&
          r.ResourceStatusReason != "Resource creation cancelled") {
        std::string label = r.LogicalResourceId;
        if (!r.PhysicalResourceId.empty()) label += " - " + r.PhysicalResourceId;
        M.push_back(console::Yellow(label + ":") + " " + console::BrightRed(r.ResourceStatusReason));
      }
      // A nested stack without physical ID is not created yet; looking up
      // an empty name would describe every stack of the account.
      if (r.ResourceType == "AWS::CloudFormation::Stack" && !r.PhysicalResourceId.empty()) {
        if (auto nested = c.GetStack(ctx, r.PhysicalResourceId); nested) {
          auto out = stackResourceStatuses(c, ctx, *nested);
          N[r.LogicalResourceId] = out.Text;
          for (const auto& m : out.Messages) M.push_back(console::Yellow(r.LogicalResourceId + "/") + m);
        }
      }
    }
  }

  std::string summary;
  if (s.StackStatus.ends_with("_IN_PROGRESS")) {
    int done = 0, in_progress = 0;
    Count(s.StackStatus, R, done, in_progress);
    int pending = static_cast<int>(R.size()) - done - in_progress;
    std::vector<std::string> parts;
    if (pending > 0) parts.push_back(console::Grey(fmt::format("{} {} pending", pending, Plural(pending))));
    if (in_progress > 0)
      parts.push_back(console::Blue(fmt::format("{} {} in progress", in_progress, Plural(in_progress))));
    if (!parts.empty()) summary = "- " + fmt::format("{}", fmt::join(parts, ", "));
  }

  std::string text = summary + "\n";
  for (const auto& [id, value] : N)
    for (const auto& line : SplitLines(value)) text += "  - " + std::string(Trim(line)) + "\n";

  return {
      std::string(Trim(console::Yellow("Stack " + s.StackName) + ": " + ColouriseStatus(s.StackStatus) + " " + text)),
      std::move(M)};
}

}  // namespace

StatusCategory mapStatus(std::string_view s) {
  if (s == "REVIEW_IN_PROGRESS") return StatusCategory::Pending;
  if (s.ends_with("_FAILED")) return StatusCategory::Failed;
  if (s.starts_with("DELETE_")) return StatusCategory::Failed;
  if (s.find("ROLLBACK") != std::string_view::npos) return StatusCategory::Failed;
  if (s.ends_with("_IN_PROGRESS")) return StatusCategory::InProgress;
  if (s.ends_with("_COMPLETE")) return StatusCategory::Complete;
  return StatusCategory::Pending;
}

bool StackHasSettled(std::string_view s) { return s.ends_with("_COMPLETE") || s.ends_with("_FAILED"); }

std::string Colourise(std::string_view text, std::string_view status) {
  switch (mapStatus(status)) {
    case StatusCategory::Failed: return console::BrightRed(text);
    case StatusCategory::InProgress: return console::Blue(text);
    case StatusCategory::Complete: return console::Green(text);
    case StatusCategory::Pending: break;
  }
  return console::Default(text);
}

Error Errorf(const Error& err, std::string message) {
  if (const auto* api = aws::FindApiError(err)) return Error(message + ": " + api->message);
  return err.Wrap(std::move(message));
}

std::string Indent(std::string_view prefix, std::string_view text) {
  auto lines = SplitLines(Trim(text));
  std::string out(prefix);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += "\n";
      out += prefix;
    }
    out += lines[i];
  }
  return out;
}

Result<std::string> UI::FormatChangeSet(const Context& ctx, const std::string& stack,
                                        const std::string& change_set) const {
  auto cs = cfnClient.GetChangeSet(ctx, stack, change_set);
  if (!cs)
    return Fail(Errorf(cs.error(), fmt::format("error getting changeset '{}' for stack '{}'", change_set, stack)));

  auto marked = [](const std::string& action, const std::string& text) -> std::string {
    if (action == "Add") return console::Green("  + " + text);
    if (action == "Modify") return console::Blue("  > " + text);
    if (action == "Remove") return console::BrightRed("  - " + text);
    return "";
  };

  std::string out = console::Yellow("Stack " + cs->StackName) + ":\n";
  for (const auto& ch : cs->Changes) {
    const auto& rc = ch.ResourceChange;
    if (!rc.ChangeSetId.empty()) continue;
    out += marked(rc.Action, rc.ResourceType + " " + rc.LogicalResourceId) + "\n";
  }
  for (const auto& ch : cs->Changes) {
    const auto& rc = ch.ResourceChange;
    if (rc.ChangeSetId.empty()) continue;
    auto nested = FormatChangeSet(ctx, "", rc.ChangeSetId);
    if (!nested) return Fail(nested.error());
    std::string header = *nested, rest;
    if (auto nl = nested->find('\n'); nl != std::string::npos) {
      header = nested->substr(0, nl);
      rest = nested->substr(nl + 1);
    }
    out += marked(rc.Action, header) + "\n";
    if (!rest.empty()) out += IndentKeepingLayout("  ", rest) + "\n";
  }
  return std::string(Trim(out));
}

StackOutput UI::GetStackOutput(const Context& ctx, const cf::Stack& stack) const {
  return stackResourceStatuses(cfnClient, ctx, stack);
}

Result<Settled> UI::WaitForStackToSettle(const Context& ctx, const std::string& stack) const {
  spinner::StartTimer("");
  std::string id = stack, previous;
  std::set<std::string> messages;
  for (;;) {
    auto s = cfnClient.GetStack(ctx, id);
    if (!s) {
      spinner::Pause();
      console::ClearLines(console::CountLines(previous));
      spinner::StopTimer();
      spinner::Resume();
      return Fail(Errorf(s.error(), "operation failed"));
    }
    if (!s->StackId.empty()) id = s->StackId;

    auto out = GetStackOutput(ctx, *s);
    std::string block = out.Text + "\n";
    if (!out.Messages.empty()) {
      block += console::Yellow("Messages:\n");
      for (const auto& m : out.Messages) {
        block += "  - " + m + "\n";
        messages.insert(m);
      }
    }

    spinner::Pause();
    console::ClearLines(console::CountLines(previous));
    if (console::IsConsole()) console::Write(block);
    spinner::Resume();

    if (StackHasSettled(s->StackStatus)) {
      spinner::StopTimer();
      console::ClearLines(console::CountLines(block));
      return Settled{s->StackStatus, std::vector<std::string>(messages.begin(), messages.end())};
    }
    previous = block;
    if (auto st = cfnClient.clock().Sleep(ctx, cfnClient.poll_interval()); !st) {
      spinner::Pause();
      console::ClearLines(console::CountLines(previous));
      spinner::StopTimer();
      spinner::Resume();
      return Fail(st.error());
    }
  }
}

}  // namespace vx::stackdeploy::ui
