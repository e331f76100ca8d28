// The realtime senders' write sequence with their log hooks.
#include "app/app_outbound_send.h"

#include <algorithm>
#include <vector>

#include "app/app.h"
#include "internal/json/write.h"

namespace tv::app {

std::string sendOutboundFrame(App& app, json::Value& frame, const OutboundSendSteps& steps) {
  auto write = [&](const WSConnectionPtr& c) { return steps.write ? steps.write(c, frame) : c->EnqueueMessage(frame); };
  OnlineRealtime& rt = app.onlineRealtime();
  WSConnectionPtr conn = rt.getOnlineWS();
  if (!conn) {
    if (steps.noSocket) steps.noSocket();
    rt.startOnlineWSConnect(steps.noSocketLabel);
    conn = rt.waitOnlineWS(rt.timings().connectionWait);
    if (steps.waited) steps.waited(conn != nullptr);
    if (!conn) return std::string(steps.unavailableText);
  }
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
