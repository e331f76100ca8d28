#pragma once
// Binding an operation from its signature. bind<&App::SendDMPinWsMsg>("SendDMPinWsMsg")
// makes the table row of a bound operation: each parameter is read from the
// page's argument at its position by the reader of its shape (arg_shapes.h),
// the first argument of the wrong shape rejects the call before the
// operation runs, and the result is written by the writer of its type:
//
//   result                        written as
//   void                          null
//   std::string                   a JSON string
//   bool, integers                true/false, a JSON number
//   json::Value                   the value (a value that cannot be written
//                                 rejects the call with the writer's error)
//   std::vector<std::string>      an array of strings
//   Error                         null, or the call fails with the error's text
//   OrError<R>                    as R, or the call fails with the error's text
//   std::optional<R>              null when empty, else as R
//   rows::Outcome                 the row's envelope as its service writes
//                                 it (an unwritable one rejects the call)
//   records                       RecordCodec<R>::write (arg_shapes.h), or
//                                 json::to_value for a json::record_traits table
//
// Parameters are taken as the types the operation declares: std::string_view
// and const references read into an owned value first; `json::Value*` is an
// object or nothing (JSON null), handed over as a scratch copy the operation
// may change. A free function `R f(Service&, A...)` binds like a member.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/binding/rows.h"
#include "app/binding/arg_shapes.h"
#include "app/binding/bound_ops.h"
#include "controllers/Auth/user.h"
#include "controllers/rows/service.h"
#include "internal/core/or_error.h"
#include "internal/json/record.h"

namespace tv::app {

// --- parameters ---------------------------------------------------------------

// How a declared parameter type is held while the call is read, and handed
// to the operation.
template <class P>
struct Param {
  using Stored = std::remove_cvref_t<P>;
  static P pass(Stored& s) {
    if constexpr (std::is_reference_v<P>) {
      return s;
    } else {
      return std::move(s);
    }
  }
};
template <>
struct Param<std::string_view> {
  using Stored = std::string;
  static std::string_view pass(const Stored& s) { return s; }
};
template <>
struct Param<json::Value*> {
  using Stored = std::optional<json::Value>;
  static json::Value* pass(Stored& s) { return s ? &*s : nullptr; }
};

// --- results -------------------------------------------------------------------

template <class R>
struct ResultWriter {
  static CallResult write(const R& r)
    requires WritesRecord<R>
  {
    return valueResult(RecordCodec<R>::write(r));
  }
};
template <class R>
  requires json::MappedRecord<R> && (!WritesRecord<R>)
struct ResultWriter<R> {
  static CallResult write(const R& r) { return valueResult(json::to_value(r)); }
};
template <>
struct ResultWriter<std::string> {
  static CallResult write(const std::string& s) { return textResult(s); }
};
template <>
struct ResultWriter<bool> {
  static CallResult write(bool b) { return boolResult(b); }
};
template <class R>
  requires std::integral<R> && (!std::same_as<R, bool>)
struct ResultWriter<R> {
  static CallResult write(R n) { return CallResult::success(std::to_string(n)); }
};
template <>
struct ResultWriter<json::Value> {
  static CallResult write(const json::Value& v) { return valueResult(v); }
};
template <>
struct ResultWriter<std::vector<std::string>> {
  static CallResult write(const std::vector<std::string>& list) {
    json::Value out = json::Value::array();
    for (const std::string& s : list) out.push_back(json::Value(s));
    return valueResult(out);
  }
};
template <>
struct ResultWriter<Error> {
  static CallResult write(const Error& err) { return err ? CallResult::failure(err.message()) : nullResult(); }
};
template <class R>
struct ResultWriter<OrError<R>> {
  static CallResult write(const OrError<R>& r) {
    return r.err ? CallResult::failure(r.err.message()) : ResultWriter<R>::write(r.value);
  }
};
template <class R>
struct ResultWriter<std::optional<R>> {
  static CallResult write(const std::optional<R>& r) { return r ? ResultWriter<R>::write(*r) : nullResult(); }
};

// A row run by an operation of its own: written by its service's codec.
template <>
struct ResultWriter<rows::Outcome> {
  static CallResult write(const rows::Outcome& out) { return outcomeResult(out); }
};

// The signed-in user is written in its payload form.
template <>
struct RecordCodec<auth::User> {
  static json::Value write(const auth::User& u) { return auth::payload_json(u); }
};

// --- signatures ----------------------------------------------------------------

namespace detail {

template <class Service, class R, class... A>
struct Binder {
  using ServiceType = Service;

  template <auto Fn, std::size_t... I>
  static CallResult run(Service& svc, const CallArgs& args, std::index_sequence<I...>) {
    std::tuple<typename Param<A>::Stored...> stored;
    std::optional<CallResult> rejected;
    [[maybe_unused]] auto readOne = [&]<std::size_t K>() {
      if (rejected) return;
      ArgRead r = readArgument(args, K, std::get<K>(stored));
      if (r.failed()) rejected = r.rejection(K);
    };
    (readOne.template operator()<I>(), ...);
    if (rejected) return std::move(*rejected);
    if constexpr (std::is_void_v<R>) {
      std::invoke(Fn, svc, Param<A>::pass(std::get<I>(stored))...);
      return nullResult();
    } else {
      return ResultWriter<std::remove_cvref_t<R>>::write(std::invoke(Fn, svc, Param<A>::pass(std::get<I>(stored))...));
    }
  }

  template <auto Fn>
  static CallResult call(Service& svc, const CallArgs& args) {
    return run<Fn>(svc, args, std::index_sequence_for<A...>{});
  }
};

template <class F>
struct Signature;
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Binder<C, R, A...> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Binder<C, R, A...> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Binder<C, R, A...> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Binder<C, R, A...> {};
template <class C, class R, class... A>
struct Signature<R (*)(C&, A...)> : Binder<C, R, A...> {};

}  // namespace detail

// The table row of operation `Fn` bound under `name`; `lane` only where it
// differs from its table's (platform::kLocalLane for a call that touches no
// network).
template <auto Fn>
constexpr BoundOperation<typename detail::Signature<decltype(Fn)>::ServiceType> bind(std::string_view name,
                                                                                    std::string_view lane = {}) {
  return {name, &detail::Signature<decltype(Fn)>::template call<Fn>, lane};
}

}  // namespace tv::app
