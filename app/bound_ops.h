#pragma once
// What every table of bound operations shares: reading the page's positional
// JSON arguments and writing results. Each area of the program root keeps
// its own table of rows (name, call) in its own source file and registers it
// from registerAppOperations, so a bound operation is found by one grep for
// its name.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/json/value.h"
#include "platform/bindings.h"

namespace tv::app {

using platform::CallArgs;
using platform::CallResult;

// One bound operation of a service.
template <class Service>
struct BoundOperation {
  std::string_view name;
  CallResult (*call)(Service&, const CallArgs&);
};

// The i-th argument decoded (JSON null when it is absent); nullopt when it
// is not JSON.
std::optional<json::Value> valueArg(const CallArgs& args, std::size_t i);
// The i-th argument as a text: a JSON string, or "" when it is absent or
// null. Anything else refuses the call (nullopt).
std::optional<std::string> textArg(const CallArgs& args, std::size_t i);
// The leading arguments as texts (textArg each, into `out`); the index of
// the first one that is not a text, nullopt when all are.
std::optional<std::size_t> textArgs(const CallArgs& args, std::span<std::string> out);
// The i-th argument as a truth value: false when absent or null.
std::optional<bool> boolArg(const CallArgs& args, std::size_t i);

CallResult textResult(std::string_view s);
CallResult boolResult(bool b);
CallResult nullResult();
// A JSON value written as the result; a value that cannot be written
// rejects the call with the writer's error.
CallResult valueResult(const json::Value& v);
// The rejection of a call whose i-th argument has the wrong shape.
CallResult badArgument(std::size_t i);

template <class Service, std::size_t N>
void registerAll(std::string_view serviceName, Service& svc, const BoundOperation<Service> (&rows)[N],
                 platform::Bindings& bindings) {
  for (const auto& row : rows) {
    auto call = row.call;
    bindings.add(serviceName, row.name, [&svc, call](const CallArgs& args) { return call(svc, args); });
  }
}

}  // namespace tv::app
