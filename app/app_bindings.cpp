// Every bound operation in one table per service: a row names the operation
// and turns the page's positional JSON arguments into the call.
#include "app/app_bindings.h"

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/updater/updater_service.h"

namespace tv::app {
namespace {

using platform::CallArgs;
using platform::CallResult;

// The i-th argument as a text: a JSON string, or "" when it is absent or null.
// Anything else refuses the call.
std::optional<std::string> textArg(const CallArgs& args, std::size_t i) {
  if (i >= args.size()) return std::string();
  json::Value v;
  if (json::decode(args[i], v)) return std::nullopt;
  if (v.is_null()) return std::string();
  if (auto s = v.as_string()) return std::string(*s);
  return std::nullopt;
}

CallResult textResult(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return CallResult::success(std::move(out));
}

CallResult nullResult() { return CallResult::success("null"); }

CallResult badArgument(std::size_t i) {
  return CallResult::failure("argument " + std::to_string(i + 1) + " has the wrong type");
}

template <class Service>
struct BoundOperation {
  std::string_view name;
  CallResult (*call)(Service&, const CallArgs&);
};

// Rows of App, one per operation.
constexpr BoundOperation<App> kAppOperations[] = {
    {"HideWindow",
     [](App& a, const CallArgs&) {
       a.HideWindow();
       return nullResult();
     }},
    {"UpdateNotificationChatContext",
     [](App& a, const CallArgs& args) {
       std::string t[4];
       for (std::size_t i = 0; i < 4; ++i) {
         auto v = textArg(args, i);
         if (!v) return badArgument(i);
         t[i] = std::move(*v);
       }
       a.UpdateNotificationChatContext(t[0], t[1], t[2], t[3]);
       return nullResult();
     }},
};

constexpr BoundOperation<updater::UpdaterService> kUpdaterOperations[] = {
    {"GetCurrentVersion",
     [](updater::UpdaterService& u, const CallArgs&) { return textResult(u.GetCurrentVersion()); }},
    {"GetCurrentChannel",
     [](updater::UpdaterService& u, const CallArgs&) { return textResult(u.GetCurrentChannel()); }},
};

template <class Service, std::size_t N>
void registerAll(std::string_view serviceName, Service& svc, const BoundOperation<Service> (&rows)[N],
                 platform::Bindings& bindings) {
  for (const auto& row : rows) {
    auto call = row.call;
    bindings.add(serviceName, row.name, [&svc, call](const CallArgs& args) { return call(svc, args); });
  }
}

}  // namespace

void registerAppOperations(App& app, platform::Bindings& bindings) {
  registerAll("App", app, kAppOperations, bindings);
}

void registerUpdaterOperations(updater::UpdaterService& updater, platform::Bindings& bindings) {
  registerAll("UpdaterService", updater, kUpdaterOperations, bindings);
}

}  // namespace tv::app
