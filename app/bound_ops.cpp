#include "app/bound_ops.h"

#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::app {

std::optional<json::Value> valueArg(const CallArgs& args, std::size_t i) {
  json::Value v;
  if (i >= args.size()) return v;
  if (json::decode(args[i], v)) return std::nullopt;
  return v;
}

std::optional<std::string> textArg(const CallArgs& args, std::size_t i) {
  auto v = valueArg(args, i);
  if (!v) return std::nullopt;
  if (v->is_null()) return std::string();
  if (auto s = v->as_string()) return std::string(*s);
  return std::nullopt;
}

std::optional<std::size_t> textArgs(const CallArgs& args, std::span<std::string> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto v = textArg(args, i);
    if (!v) return i;
    out[i] = std::move(*v);
  }
  return std::nullopt;
}

std::optional<bool> boolArg(const CallArgs& args, std::size_t i) {
  auto v = valueArg(args, i);
  if (!v) return std::nullopt;
  if (v->is_null()) return false;
  if (auto b = v->as_bool()) return *b;
  return std::nullopt;
}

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

CallResult badArgument(std::size_t i) {
  return CallResult::failure("argument " + std::to_string(i + 1) + " has the wrong type");
}

}  // namespace tv::app
