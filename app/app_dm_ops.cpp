// Direct-message operations on the realtime socket: the typed operation
// record, raw JSON objects, read receipts, pins, and the present contacts.
// Every sender returns a text that is empty on success and holds the failure
// otherwise; nothing is queued for later.
#include <string>
#include <utility>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/app_outbound_send.h"
#include "app/bound_ops.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

namespace {

constexpr std::string_view kOnlineUnavailable = "online websocket unavailable (reconnecting)";

}  // namespace

std::string App::SendOnlineWSRaw(const json::Value& payload) {
  const std::string type(text::trim(memberText(payload.get("type"))));
  if (type.empty()) return "type is required";
  json::Value frame = payload;
  OutboundSendSteps steps;
  steps.noSocketLabel = "raw_send_no_socket";
  steps.writeFailedLabel = "raw_send_enqueue_failed";
  steps.unavailableText = kOnlineUnavailable;
  steps.noSocket = [&] { text::log_printf("[online-ws] SendOnlineWSRaw websocket unavailable -> reconnect type=%s", type); };
  steps.waited = [&](bool found) {
    if (!found) text::log_printf("[online-ws] SendOnlineWSRaw dropped: websocket unavailable after reconnect type=%s", type);
  };
  steps.firstFailed = [&](const Error& err) {
    text::log_printf("[online-ws] SendOnlineWSRaw enqueue failed first_try type=%s err=%v payload_keys=%v", type, err,
                     sortedKeyList(frame));
  };
  steps.retryFailed = [&](const Error& err) {
    text::log_printf("[online-ws] SendOnlineWSRaw enqueue failed retry type=%s err=%v payload_keys=%v", type, err,
                     sortedKeyList(frame));
  };
  steps.retrySucceeded = [&] { text::log_printf("[online-ws] SendOnlineWSRaw enqueue success retry type=%s", type); };
  steps.firstSucceeded = [&] { text::log_printf("[online-ws] SendOnlineWSRaw enqueue success type=%s", type); };
  return sendOutboundFrame(*this, frame, steps);
}

namespace {

// Rows of the direct-message operations.
constexpr BoundOperation<App> kDMOperations[] = {
    {"SendOnlineWSRaw",
     [](App& a, const CallArgs& args) {
       auto v = valueArg(args, 0);
       if (!v || !(v->is_null() || v->is_object())) return badArgument(0);
       return textResult(a.SendOnlineWSRaw(*v));
     }},
};

}  // namespace

void registerDMOperations(App& app, platform::Bindings& bindings) { registerAll("App", app, kDMOperations, bindings); }

}  // namespace tv::app
