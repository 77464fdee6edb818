// Errors with hints: an error text plus follow-up console messages that the
// entry point prints after the error line.
//
//   return vx::Fail(clierr::New("Failed to load AWS credentials.",
//                               clierr::Debugf("Encountered error: %s", cause),
//                               clierr::Info("Please export valid AWS credentials.")));
//
// The hints travel as the error's payload. The entry point looks only at the
// outermost error: once wrapped, an error prints as plain text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pesk/pesklog/log.h"

namespace vx::pesk::clierr {

// Anything that prints one deferred console message.
class Printer {
 public:
  virtual ~Printer() = default;
  virtual void Print() const = 0;
};

// The message kinds select the console function that prints a Msg.
enum MsgType : int {
  kLogfPlain = 0,
  kInfo = 1,
  kSuccess = 2,
  kError = 3,
  kWarn = 4,
  kDebug = 5,
  kLogf = 6,
  kInfof = 7,
  kSuccessf = 8,
  kErrorf = 9,
  kWarnf = 10,
  kDebugf = 11,
};

// One deferred console message. Kinds 1-5 print Args; the others print
// Format filled with Args. Unknown kinds print like kind 0.
struct Msg : Printer {
  std::string Format;
  std::vector<Arg> Args;
  int msgtype = kLogfPlain;

  Msg() = default;
  Msg(int type, std::string format, std::vector<Arg> args)
      : Format(std::move(format)), Args(std::move(args)), msgtype(type) {}
  void Print() const override;
};

// The error with hints.
struct Err : vx::ErrorPayload {
  std::string ErrText;               // the error's message
  bool ExcludeDefaultError = false;  // true: print only the messages
  std::vector<std::shared_ptr<const Printer>> Messages;

  const std::string& Error() const { return ErrText; }
  // The error line (unless excluded), then each message in order.
  void PrintCLIError() const;
};

// Turns an Err into an error value carrying it.
vx::Error ToError(Err e);

namespace detail {
inline void Collect(std::vector<std::shared_ptr<const Printer>>&) {}
template <class P, class... Rest>
void Collect(std::vector<std::shared_ptr<const Printer>>& out, P&& p, Rest&&... rest) {
  using T = std::decay_t<P>;
  if constexpr (std::is_convertible_v<T, std::shared_ptr<const Printer>>) out.push_back(std::forward<P>(p));
  else out.push_back(std::make_shared<T>(std::forward<P>(p)));
  Collect(out, std::forward<Rest>(rest)...);
}
}  // namespace detail

// An error with the given text and hints (Msg values or Printer pointers).
template <class... P>
vx::Error New(std::string text, P&&... messages) {
  Err e;
  e.ErrText = std::move(text);
  detail::Collect(e.Messages, std::forward<P>(messages)...);
  return ToError(std::move(e));
}

// The hints of the outermost error, or null when it carries none.
const Err* AsErr(const vx::Error& e);

// Prints the error through its own PrintCLIError when it offers one and
// returns true; otherwise prints nothing and returns false.
bool PrintCLIError(const vx::Error& e);

// Message constructors, one per kind.
template <class... A>
Msg Info(const A&... a) {
  return Msg(kInfo, "", {Arg(a)...});
}
template <class... A>
Msg Success(const A&... a) {
  return Msg(kSuccess, "", {Arg(a)...});
}
template <class... A>
Msg Error(const A&... a) {
  return Msg(kError, "", {Arg(a)...});
}
template <class... A>
Msg Warn(const A&... a) {
  return Msg(kWarn, "", {Arg(a)...});
}
template <class... A>
Msg Debug(const A&... a) {
  return Msg(kDebug, "", {Arg(a)...});
}
template <class... A>
Msg Logf(std::string format, const A&... a) {
  return Msg(kLogf, std::move(format), {Arg(a)...});
}
template <class... A>
Msg Infof(std::string format, const A&... a) {
  return Msg(kInfof, std::move(format), {Arg(a)...});
}
template <class... A>
Msg Successf(std::string format, const A&... a) {
  return Msg(kSuccessf, std::move(format), {Arg(a)...});
}
template <class... A>
Msg Errorf(std::string format, const A&... a) {
  return Msg(kErrorf, std::move(format), {Arg(a)...});
}
template <class... A>
Msg Warnf(std::string format, const A&... a) {
  return Msg(kWarnf, std::move(format), {Arg(a)...});
}
template <class... A>
Msg Debugf(std::string format, const A&... a) {
  return Msg(kDebugf, std::move(format), {Arg(a)...});
}

}  // namespace vx::pesk::clierr
