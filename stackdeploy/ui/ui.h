// The presentation layer of the stack deployer: change-set listings, the
// status text of a stack with its resources and nested stacks, and the live
// block redrawn while a stack settles.
#pragma once

#include <string>
#include <vector>

#include "lib/aws/config.h"
#include "lib/base/error.h"
#include "stackdeploy/cfn/cfn.h"

namespace vx::stackdeploy::ui {

namespace cf = vx::aws::cloudformation;

enum class StatusCategory { Pending, Failed, InProgress, Complete };
StatusCategory mapStatus(std::string_view status);
// A stack has settled once its status ends with "_COMPLETE" or "_FAILED".
bool StackHasSettled(std::string_view status);

// The text in the colour of the status's category.
std::string Colourise(std::string_view text, std::string_view status);
inline std::string ColouriseStatus(std::string_view status) { return Colourise(status, status); }

// "message: <API message>" for an AWS API error, "message: <error text>"
// wrapping the error otherwise.
Error Errorf(const Error& err, std::string message);

// The text trimmed, each line prefixed.
std::string Indent(std::string_view prefix, std::string_view text);

struct StackOutput {
  std::string Text;
  std::vector<std::string> Messages;
};

struct Settled {
  std::string Status;
  std::vector<std::string> Messages;  // each once, in no particular order
};

class UI {
 public:
  explicit UI(cfn::Cfn c) : cfnClient(std::move(c)) {}
  static UI New(const aws::Config& cfg) { return UI(cfn::Cfn(cfn::NewAPI(cfg))); }

  Result<std::string> FormatChangeSet(const Context& ctx, const std::string& stack,
                                      const std::string& change_set) const;
  StackOutput GetStackOutput(const Context& ctx, const cf::Stack& stack) const;
  // Redraws the stack's status block every poll interval until it settles.
  // Lookups switch to the stack ID after the first answer, so a deleted stack
  // is followed to DELETE_COMPLETE.
  Result<Settled> WaitForStackToSettle(const Context& ctx, const std::string& stack) const;

 private:
  cfn::Cfn cfnClient;
};

}  // namespace vx::stackdeploy::ui
