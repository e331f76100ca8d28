#pragma once
// The write sequence of the realtime senders (direct-message operations,
// raw frames, channel chat operations, channel joins and history requests,
// guild notification settings) with a hook at each point where a sender
// writes its own log line:
// find the current connection or have one made and wait for it, write, and
// after a failure retire a dead connection, have a new one made and write
// once more on whatever connection is then current.
#include <functional>
#include <string>
#include <string_view>

#include "app/realtime/online_realtime.h"
#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::app {

class OnlineRealtime;

// Every hook is optional.
struct OutboundSendSteps {
  std::string_view noSocketLabel;     // source of the connection request when none is current
  std::string_view writeFailedLabel;  // source of the connection request after a failed write
  std::string_view unavailableText;   // result when still no connection after the wait

  std::function<void()> noSocket;              // before the connection request
  std::function<void(bool found)> waited;      // after the first wait
  // Once a connection is in hand, before the first write; may change the
  // frame (channel operations fix their keys up here).
  std::function<void(json::Value& frame)> beforeWrite;
  // Writes the frame on the connection in hand, first try and retry alike;
  // absent, the connection's own write. A sender whose frame must go out once
  // per connection checks and records that here.
  std::function<Error(const WSConnectionPtr& conn, const json::Value& frame)> write;
  std::function<void(const Error& err)> firstFailed;
  std::function<void()> retryUnavailable;      // no connection for the retry
  std::function<void(bool sameConn)> retrying;
  std::function<void(const Error& err)> retryFailed;
  std::function<void()> retrySucceeded;
  std::function<void()> firstSucceeded;
};

// Runs the sequence on `rt`; the result is empty on success, else the
// failure's text.
std::string sendOutboundFrame(OnlineRealtime& rt, json::Value& frame, const OutboundSendSteps& steps);

// Sends any JSON object that carries a "type", unchanged, through the
// sequence with the raw sender's log lines: "type is required" without one,
// "online websocket unavailable (reconnecting)" when no connection came.
std::string sendRawRealtimeFrame(OnlineRealtime& rt, const json::Value& payload);

// The key names of an object in ascending order, as "[a b c]".
std::string sortedKeyList(const json::Value& obj);

}  // namespace tv::app
