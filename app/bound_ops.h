#pragma once
// What every table of bound operations shares: the row (name, call), the
// writers of plain results and the registration. Each area of the program
// root keeps its own table in its own source file, made with bind<>
// (typed_binding.h), and registers it from registerAppOperations, so a bound
// operation is found by one grep for its name.
#include <cstddef>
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

CallResult textResult(std::string_view s);
CallResult boolResult(bool b);
CallResult nullResult();
// A JSON value written as the result; a value that cannot be written
// rejects the call with the writer's error.
CallResult valueResult(const json::Value& v);

template <class Service, std::size_t N>
void registerAll(std::string_view serviceName, Service& svc, const BoundOperation<Service> (&rows)[N],
                 platform::Bindings& bindings) {
  for (const auto& row : rows) {
    auto call = row.call;
    bindings.add(serviceName, row.name, [&svc, call](const CallArgs& args) { return call(svc, args); });
  }
}

}  // namespace tv::app
