#pragma once
// A Go-style error value: empty means success; otherwise it carries a message
// and optionally the error it wraps, so callers can test for a known cause
// anywhere in the chain (Error::is) while the message stays the full text.
#include <memory>
#include <string>
#include <string_view>

namespace tv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message);

  // A new error whose text is `message` and which wraps `cause`.
  // The text is taken as given: callers build it (typically "...: " + cause.message()).
  static Error wrap(std::string message, const Error& cause);

  explicit operator bool() const { return static_cast<bool>(impl_); }
  bool ok() const { return !impl_; }

  // The error's text; empty for success.
  const std::string& message() const;
  // The wrapped cause, or an empty error.
  Error cause() const;
  // True when this error or any error it wraps is `target` (the same error
  // value, not merely the same text). A success never matches.
  bool is(const Error& target) const;

  bool same(const Error& other) const { return impl_ == other.impl_; }

 private:
  struct Impl {
    std::string message;
    std::shared_ptr<const Impl> cause;
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace tv
