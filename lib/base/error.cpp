#include "lib/base/error.h"

namespace vx {

std::string Error::Text() const {
  if (!cause_) return message_;
  return message_ + ": " + cause_->Text();
}

Error Error::Wrap(std::string context) const {
  Error outer(std::move(context));
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

bool Error::Is(const Sentinel& s) const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->sentinel_ == &s) return true;
  return false;
}

std::string Error::FindCode() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (!e->code_.empty()) return e->code_;
  return {};
}

int Error::FindStatus() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->status_ != 0) return e->status_;
  return 0;
}

}  // namespace vx
