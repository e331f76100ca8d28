#pragma once
// A value or the error that kept it from being made, for operations that
// answer with a value on success and with an error otherwise. An empty `err`
// means `value` is the answer; with an error `value` is meaningless.
#include <utility>

#include "internal/core/error.h"

namespace tv {

template <class T>
struct OrError {
  T value{};
  Error err;

  OrError() = default;
  OrError(T v) : value(std::move(v)) {}        // NOLINT(google-explicit-constructor)
  OrError(Error e) : err(std::move(e)) {}       // NOLINT(google-explicit-constructor)
  bool ok() const { return !err; }
};

}  // namespace tv
