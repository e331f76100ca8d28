#pragma once
// How one positional JSON argument of the page becomes a typed value. There
// is one reader per shape, and each has one rule for an argument that is
// absent or JSON null:
//
//   shape                          accepts                          absent or null
//   text (std::string)             a JSON string                    ""
//   truth value (bool)             true or false                    false
//   integer (std::int64_t, int...) an integer literal inside the    0
//                                  type's range (2.0, 2.5, "2" and
//                                  2^63 are refused)
//   json::Value                    a JSON object                    null
//   std::optional<T>               what T accepts                   nullopt
//   std::vector<T>                 a JSON array; every item is      empty
//                                  read by T's reader, so a null
//                                  item takes T's null rule
//   std::map<std::string, T>       a JSON object; every member is   empty
//                                  read by T's reader
//   records (RecordCodec<T>)       what the record's hook accepts   the hook decides
//
// Anything else is the wrong shape and rejects the call with
// "argument N has the wrong type" before the operation runs. A record's
// hook may instead refuse with a message of its own, which becomes the
// call's failure text.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/core/error.h"
#include "internal/json/value.h"
#include "platform/bindings.h"

namespace tv::app {

using platform::CallArgs;
using platform::CallResult;

// The outcome of reading one argument.
class ArgRead {
 public:
  static ArgRead ok() { return ArgRead(Status::kOk, {}); }
  static ArgRead wrongShape() { return ArgRead(Status::kWrongShape, {}); }
  static ArgRead refused(std::string message) { return ArgRead(Status::kRefused, std::move(message)); }

  bool failed() const { return status_ != Status::kOk; }
  // The rejection of a call whose argument `index` (from 0) read this way.
  CallResult rejection(std::size_t index) const;

 private:
  enum class Status : std::uint8_t { kOk, kWrongShape, kRefused };
  ArgRead(Status s, std::string m) : status_(s), message_(std::move(m)) {}
  Status status_;
  std::string message_;
};

// The i-th argument decoded (JSON null when it is absent); nullopt when it
// is not JSON.
std::optional<json::Value> valueArg(const CallArgs& args, std::size_t i);

// How a record is read from and written to JSON. By default a record type
// brings its own hooks:
//   static Error fromJSON(const json::Value&, T&);     the argument reader
//   static Error fromJSONText(std::string_view, T&);   a reader of the raw text
//                                                      (an absent argument is "null")
//   json::Value toJSON() const;                        the result writer
// A hook's error refuses the call with the error's text. A type whose
// hooks live elsewhere specialises RecordCodec with static members of the
// same roles: read (returning ArgRead), readText and write.
template <class T>
struct RecordCodec {
  static ArgRead read(const json::Value& v, T& out)
    requires requires { { T::fromJSON(v, out) } -> std::same_as<Error>; }
  {
    if (Error err = T::fromJSON(v, out)) return ArgRead::refused(err.message());
    return ArgRead::ok();
  }
  static ArgRead readText(std::string_view raw, T& out)
    requires requires { { T::fromJSONText(raw, out) } -> std::same_as<Error>; }
  {
    if (Error err = T::fromJSONText(raw, out)) return ArgRead::refused(err.message());
    return ArgRead::ok();
  }
  static json::Value write(const T& v)
    requires requires { { v.toJSON() } -> std::convertible_to<json::Value>; }
  {
    return v.toJSON();
  }
};

template <class T>
concept ReadsRecordText = requires(std::string_view raw, T& out) {
  { RecordCodec<T>::readText(raw, out) } -> std::same_as<ArgRead>;
};
template <class T>
concept ReadsRecord = requires(const json::Value& v, T& out) {
  { RecordCodec<T>::read(v, out) } -> std::same_as<ArgRead>;
};
template <class T>
concept WritesRecord = requires(const T& v) {
  { RecordCodec<T>::write(v) } -> std::convertible_to<json::Value>;
};

// The reader of one shape (see the table above). The primary template
// serves records.
template <class T>
struct ArgShape {
  static ArgRead read(const json::Value& v, T& out)
    requires ReadsRecord<T>
  {
    return RecordCodec<T>::read(v, out);
  }
};

template <>
struct ArgShape<std::string> {
  static ArgRead read(const json::Value& v, std::string& out);
};

template <>
struct ArgShape<bool> {
  static ArgRead read(const json::Value& v, bool& out);
};

namespace detail {
ArgRead readSigned(const json::Value& v, std::int64_t min, std::int64_t max, std::int64_t& out);
ArgRead readUnsigned(const json::Value& v, std::uint64_t max, std::uint64_t& out);
}  // namespace detail

template <class T>
  requires std::integral<T> && (!std::same_as<T, bool>)
struct ArgShape<T> {
  static ArgRead read(const json::Value& v, T& out) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t n = 0;
      ArgRead r = detail::readSigned(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), n);
      out = static_cast<T>(n);
      return r;
    } else {
      std::uint64_t n = 0;
      ArgRead r = detail::readUnsigned(v, std::numeric_limits<T>::max(), n);
      out = static_cast<T>(n);
      return r;
    }
  }
};

template <>
struct ArgShape<json::Value> {
  static ArgRead read(const json::Value& v, json::Value& out);
};

template <class T>
struct ArgShape<std::optional<T>> {
  static ArgRead read(const json::Value& v, std::optional<T>& out) {
    out.reset();
    if (v.is_null()) return ArgRead::ok();
    T value{};
    ArgRead r = ArgShape<T>::read(v, value);
    if (!r.failed()) out = std::move(value);
    return r;
  }
};

template <class T>
struct ArgShape<std::vector<T>> {
  static ArgRead read(const json::Value& v, std::vector<T>& out) {
    out.clear();
    if (v.is_null()) return ArgRead::ok();
    if (!v.is_array()) return ArgRead::wrongShape();
    for (const json::Value& item : v.items()) {
      T value{};
      ArgRead r = ArgShape<T>::read(item, value);
      if (r.failed()) return r;
      out.push_back(std::move(value));
    }
    return ArgRead::ok();
  }
};

template <class T>
struct ArgShape<std::map<std::string, T>> {
  static ArgRead read(const json::Value& v, std::map<std::string, T>& out) {
    out.clear();
    if (v.is_null()) return ArgRead::ok();
    if (!v.is_object()) return ArgRead::wrongShape();
    for (const auto& m : v.members()) {
      T value{};
      ArgRead r = ArgShape<T>::read(m.value, value);
      if (r.failed()) return r;
      out[std::string(m.key())] = std::move(value);
    }
    return ArgRead::ok();
  }
};

// Reads argument i of a call into `out` by its shape.
template <class T>
ArgRead readArgument(const CallArgs& args, std::size_t i, T& out) {
  if constexpr (ReadsRecordText<T>) {
    return RecordCodec<T>::readText(i < args.size() ? std::string_view(args[i]) : std::string_view("null"), out);
  } else {
    std::optional<json::Value> v = valueArg(args, i);
    if (!v) return ArgRead::wrongShape();
    return ArgShape<T>::read(*v, out);
  }
}

}  // namespace tv::app
