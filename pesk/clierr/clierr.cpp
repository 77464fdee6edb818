#include "pesk/clierr/clierr.h"

namespace vx::pesk::clierr {

void Msg::Print() const {
  switch (msgtype) {
    case kInfo: LogArgs(Level::Info, "", Args); return;
    case kSuccess: LogArgs(Level::Info, pesk::kSuccess, Args); return;
    case kError: LogArgs(Level::Error, "", Args); return;
    case kWarn: LogArgs(Level::Warn, "", Args); return;
    case kDebug: LogArgs(Level::Debug, "", Args); return;
    case kInfof: LogFormat(Level::Info, "", Format, Args); return;
    case kSuccessf: LogFormat(Level::Info, pesk::kSuccess, Format, Args); return;
    case kErrorf: LogFormat(Level::Error, "", Format, Args); return;
    case kWarnf: LogFormat(Level::Warn, "", Format, Args); return;
    case kDebugf: LogFormat(Level::Debug, "", Format, Args); return;
    default: LogFormat(Level::Info, kNoPrefix, Format, Args); return;
  }
}

void Err::PrintCLIError() const {
  if (!ExcludeDefaultError) LogArgs(Level::Error, "", {Arg(ErrText)});
  for (const auto& m : Messages)
    if (m) m->Print();
}

vx::Error ToError(Err e) {
  vx::Error err(e.ErrText);
  err.WithPayload(std::make_shared<const Err>(std::move(e)));
  return err;
}

const Err* AsErr(const vx::Error& e) { return e.As<Err>(); }

bool PrintCLIError(const vx::Error& e) {
  const Err* c = AsErr(e);
  if (!c) return false;
  c->PrintCLIError();
  return true;
}

}  // namespace vx::pesk::clierr
