// The realtime senders' write sequence with their log hooks.
#include "app/realtime/outbound_send.h"

#include <algorithm>
#include <vector>

#include "app/realtime/online_realtime.h"
#include "internal/json/value_text.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

// The retry follows any failed write, not only fatal ones. After a non-fatal error the connection
// stays in the slot, so the connect request is skipped and the wait returns that same connection
// at once, and the retry goes out on it.
std::string sendOutboundFrame(OnlineRealtime& rt, json::Value& frame, const OutboundSendSteps& steps) {
  auto write = [&](const WSConnectionPtr& c) { return steps.write ? steps.write(c, frame) : c->EnqueueMessage(frame); };
  WSConnectionPtr conn = rt.getOnlineWS();
  if (!conn) {
    if (steps.noSocket) steps.noSocket();
    rt.startOnlineWSConnect(steps.noSocketLabel);
    conn = rt.waitOnlineWS(rt.timings().connectionWait);
    // Reports whether the first wait found a connection; the result stays null when none came
    // within connectionWait.
    if (steps.waited) steps.waited(conn != nullptr);
    if (!conn) return std::string(steps.unavailableText);
  }
  // Runs once, so the retry writes the frame as this hook left it.
  if (steps.beforeWrite) steps.beforeWrite(frame);
  Error err = write(conn);
  if (!err) {
    if (steps.firstSucceeded) steps.firstSucceeded();
    return {};
  }
  if (steps.firstFailed) steps.firstFailed(err);
  if (isOnlineWSFatalWriteError(err)) rt.rotateOnlineWSOnFatalWrite(conn, steps.writeFailedLabel, err);
  rt.startOnlineWSConnect(steps.writeFailedLabel);
  WSConnectionPtr next = rt.waitOnlineWS(rt.timings().connectionWait);
  if (!next) {
    if (steps.retryUnavailable) steps.retryUnavailable();
    // Without a connection for the retry, the first write's error text is the result.
    return err.message();
  }
  if (steps.retrying) steps.retrying(next == conn);
  if (Error again = write(next)) {
    if (steps.retryFailed) steps.retryFailed(again);
    return again.message();
  }
  if (steps.retrySucceeded) steps.retrySucceeded();
  return {};
}

std::string sendRawRealtimeFrame(OnlineRealtime& rt, const json::Value& payload) {
  // A missing or blank "type" reads as empty text and is refused before any connection is looked
  // up.
  const std::string type(text::trim(json::text_form(payload.get("type"), "")));
  if (type.empty()) return "type is required";
  // The copy gives sendOutboundFrame a mutable frame while the caller's payload stays untouched.
  json::Value frame = payload;
  OutboundSendSteps steps;
  steps.noSocketLabel = "raw_send_no_socket";
  steps.writeFailedLabel = "raw_send_enqueue_failed";
  steps.unavailableText = "online websocket unavailable (reconnecting)";
  // These lambdas capture type and frame by reference, which holds only because sendOutboundFrame
  // runs to the end inside this call.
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
  return sendOutboundFrame(rt, frame, steps);
}

// For {"type":…, "b":…, "a":…} this gives "[a b type]"; an empty object gives "[]".
std::string sortedKeyList(const json::Value& obj) {
  std::vector<std::string_view> keys;
  for (const auto& m : obj.members()) keys.push_back(m.key());
  std::sort(keys.begin(), keys.end());
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ' ';
    out += keys[i];
  }
  out += ']';
  return out;
}

}  // namespace tv::app
