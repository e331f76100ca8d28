/*
 * Writes the plain results of bound operations as JSON text. Text is quoted by the JSON writer,
 * truth values and null are fixed literals, and a value that cannot be encoded fails the call.
 */
#include "app/binding/bound_ops.h"

#include <string>

#include "internal/json/write.h"

namespace tv::app {

CallResult textResult(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return CallResult::success(std::move(out));
}

CallResult boolResult(bool b) { return CallResult::success(b ? "true" : "false"); }

CallResult nullResult() { return CallResult::success("null"); }

CallResult valueResult(const json::Value& v) {
  std::string out;
  if (auto err = json::encode(v, out)) return CallResult::failure(err.message());
  return CallResult::success(std::move(out));
}

}  // namespace tv::app
