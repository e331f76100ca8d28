/*
 * Error values share an immutable, reference-counted node. Wrapping links a new node to the
 * cause's node, so copies and chains compare by pointer identity, not by text.
 */
#include "internal/core/error.h"

namespace tv {

Error::Error(std::string message)
    : impl_(std::make_shared<const Impl>(Impl{std::move(message), nullptr})) {}

Error Error::wrap(std::string message, const Error& cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(message), cause.impl_}));
}

const std::string& Error::message() const {
  // A static, so the returned reference stays valid for a success.
  static const std::string empty;
  return impl_ ? impl_->message : empty;
}

Error Error::cause() const { return impl_ ? Error(impl_->cause) : Error(); }

bool Error::is(const Error& target) const {
  if (!target.impl_) return false;
  for (auto p = impl_; p; p = p->cause) {
    if (p == target.impl_) return true;
  }
  return false;
}

}  // namespace tv
