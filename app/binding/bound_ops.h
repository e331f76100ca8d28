#pragma once
// What every table of bound operations shares: the row (name, call), the
// writers of plain results and the registration. Each area of the program
// root keeps its own table in its own source file, made with bind<>
// (typed_binding.h), and registers it from registerAppOperations, so a bound
// operation is found by one grep for its name.
#include <cstddef>
#include <memory>
#include <string_view>

#include "internal/json/value.h"
#include "platform/bindings.h"
#include "platform/call_lanes.h"

namespace tv::app {

using platform::CallArgs;
using platform::CallResult;

// One bound operation of a service. `lane` names where its calls run
// (platform/call_lanes.h); empty takes its table's lane.
template <class Service>
struct BoundOperation {
  std::string_view name;
  CallResult (*call)(Service&, const CallArgs&);
  std::string_view lane = {};
};

CallResult textResult(std::string_view s);
CallResult boolResult(bool b);
CallResult nullResult();
// A JSON value written as the result; a value that cannot be written
// rejects the call with the writer's error.
CallResult valueResult(const json::Value& v);

// Registers a table's operations. `lane` is the lane of the table's remote
// service (a service descriptor's name), kept by each row that names none;
// empty runs them on the shared lane.
template <class Service, std::size_t N>
void registerAll(std::string_view serviceName, Service& svc, const BoundOperation<Service> (&rows)[N],
                 platform::Bindings& bindings, std::string_view lane = {}) {
  for (const auto& row : rows) {
    auto call = row.call;
    bindings.add(
        serviceName, row.name, [&svc, call](const CallArgs& args) { return call(svc, args); },
        row.lane.empty() ? lane : row.lane);
  }
}

// The same for an area object shared by its operations, which keep it alive.
template <class Service, std::size_t N>
void registerAll(std::string_view serviceName, std::shared_ptr<Service> svc, const BoundOperation<Service> (&rows)[N],
                 platform::Bindings& bindings, std::string_view lane = {}) {
  for (const auto& row : rows) {
    auto call = row.call;
    bindings.add(
        serviceName, row.name, [svc, call](const CallArgs& args) { return call(*svc, args); },
        row.lane.empty() ? lane : row.lane);
  }
}

}  // namespace tv::app
