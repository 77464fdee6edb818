// Errors are values: one small type used by every module.
//
// An Error carries a message, an optional cause (wrapping reads
// "context: cause"), an optional sentinel identity for expected absences
// that callers compare against, an optional API code and HTTP status, and an
// optional payload for richer kinds (the CLI's errors with hints use it).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vx {

// A named error that callers compare against with Is(). Define one per
// expected absence as a constant: `inline const Sentinel ErrNotFound{"..."};`
struct Sentinel {
  std::string_view text;
};

// Extra data an error kind may carry. Callers recover it with Error::As<T>().
struct ErrorPayload {
  virtual ~ErrorPayload() = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error that is the sentinel itself.
  Error(const Sentinel& s) : message_(s.text), sentinel_(&s) {}  // NOLINT: implicit by design

  // Full text: the message, then ": " and the cause's text for wrapped errors.
  std::string Text() const;
  const std::string& Message() const { return message_; }

  // Wraps this error: Wrap("opening file") reads "opening file: <this>".
  Error Wrap(std::string context) const;

  // True when this error or any error in its cause chain is the sentinel.
  bool Is(const Sentinel& s) const;

  const Error* Cause() const { return cause_.get(); }

  // API error details (HTTP status, service error code such as
  // "ValidationError"); empty/0 when not set.
  const std::string& Code() const { return code_; }
  int Status() const { return status_; }
  Error& WithCode(std::string code) {
    code_ = std::move(code);
    return *this;
  }
  Error& WithStatus(int status) {
    status_ = status;
    return *this;
  }
  // Searches the chain for the first error with a code / status.
  std::string FindCode() const;
  int FindStatus() const;

  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(payload_.get());
  }
  Error& WithPayload(std::shared_ptr<const ErrorPayload> p) {
    payload_ = std::move(p);
    return *this;
  }

 private:
  std::string message_;
  const Sentinel* sentinel_ = nullptr;
  std::shared_ptr<const Error> cause_;
  std::string code_;
  int status_ = 0;
  std::shared_ptr<const ErrorPayload> payload_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthands: `return Fail("bad thing");`, `return Fail(err.Wrap("ctx"));`
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string msg) { return std::unexpected<Error>(Error(std::move(msg))); }
inline std::unexpected<Error> Fail(const char* msg) { return std::unexpected<Error>(Error(std::string(msg))); }
inline std::unexpected<Error> Fail(const Sentinel& s) { return std::unexpected<Error>(Error(s)); }
inline Status Ok() { return {}; }

}  // namespace vx
