/*
 * Implements the non-template argument readers declared in the header. It turns a raw page
 * argument into JSON, applies the text, truth-value, integer and object shapes with their null
 * rules, and produces the rejection text. The integer readers work in 64 bits and check the target
 * type's bounds; the header's template then narrows the result.
 */
#include "app/binding/arg_shapes.h"

#include "internal/json/parse.h"

namespace tv::app {

// A refused read keeps the hook's own message. A wrong shape names the argument counting from 1,
// so index 0 gives "argument 1 has the wrong type".
CallResult ArgRead::rejection(std::size_t index) const {
  if (status_ == Status::kRefused) return CallResult::failure(message_);
  return CallResult::failure("argument " + std::to_string(index + 1) + " has the wrong type");
}

std::optional<json::Value> valueArg(const CallArgs& args, std::size_t i) {
  json::Value v;
  if (i >= args.size()) return v;
  // A true decode result means the text is not JSON; the caller turns this nullopt into a wrong
  // shape.
  if (json::decode(args[i], v)) return std::nullopt;
  return v;
}

ArgRead ArgShape<std::string>::read(const json::Value& v, std::string& out) {
  if (v.is_null()) {
    out.clear();
    return ArgRead::ok();
  }
  auto s = v.as_string();
  if (!s) return ArgRead::wrongShape();
  out = std::string(*s);
  return ArgRead::ok();
}

ArgRead ArgShape<bool>::read(const json::Value& v, bool& out) {
  if (v.is_null()) {
    out = false;
    return ArgRead::ok();
  }
  auto b = v.as_bool();
  if (!b) return ArgRead::wrongShape();
  out = *b;
  return ArgRead::ok();
}

namespace detail {

ArgRead readSigned(const json::Value& v, std::int64_t min, std::int64_t max, std::int64_t& out) {
  // out is zeroed first, so a failed read leaves 0 rather than an earlier value.
  out = 0;
  if (v.is_null()) return ArgRead::ok();
  if (!v.is_number()) return ArgRead::wrongShape();
  auto n = v.as_int64();
  // The bounds come from the target type, so 300 read for an int8_t is refused rather than
  // wrapped.
  if (!n || *n < min || *n > max) return ArgRead::wrongShape();
  out = *n;
  return ArgRead::ok();
}

ArgRead readUnsigned(const json::Value& v, std::uint64_t max, std::uint64_t& out) {
  out = 0;
  if (v.is_null()) return ArgRead::ok();
  if (!v.is_number()) return ArgRead::wrongShape();
  auto n = v.as_uint64();
  if (!n || *n > max) return ArgRead::wrongShape();
  out = *n;
  return ArgRead::ok();
}

}  // namespace detail

ArgRead ArgShape<json::Value>::read(const json::Value& v, json::Value& out) {
  if (!v.is_null() && !v.is_object()) return ArgRead::wrongShape();
  out = v;
  return ArgRead::ok();
}

}  // namespace tv::app
