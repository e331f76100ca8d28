// The realtime write path: every operation the program sends on the realtime
// socket finds the current connection (or has one made and waits briefly),
// writes, and after a failure retires a dead connection, has a new one made
// and writes once more.
#include <string>

#include "app/realtime/online_realtime.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

bool isOnlineWSFatalWriteError(const Error& err) {
  if (!err) return false;
  if (err.is(net::ws_timeout_error())) return true;
  const std::string msg = text::to_lower(text::trim(err.message()));
  for (std::string_view needle :
       {"i/o timeout", "broken pipe", "connection reset by peer", "use of closed network connection",
        "websocket: close"}) {
    if (msg.find(needle) != std::string::npos) return true;
  }
  return false;
}

WSConnectionPtr OnlineRealtime::waitOnlineWS(Duration wait) {
  const Duration start = clock_.monotonic();
  const Duration deadline = start + wait;
  auto waited = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic() - start).count();
  };
  while (clock_.monotonic() < deadline) {
    if (WSConnectionPtr c = getOnlineWS()) {
      text::log_printf("[online-ws] wait resolved conn_id=%s waited_ms=%d", text::trim(c->Id), waited());
      return c;
    }
    clock_.sleep(timings_.connectionPoll, Context());
  }
  WSConnectionPtr c = getOnlineWS();
  text::log_printf("[online-ws] wait timeout waited_ms=%d conn_id=%s", waited(),
                   c ? std::string(text::trim(c->Id)) : std::string("nil"));
  return c;
}

void OnlineRealtime::rotateOnlineWSOnFatalWrite(const WSConnectionPtr& conn, std::string_view source,
                                                const Error& err) {
  if (!conn) return;
  // Only the caller that actually takes the connection out of the slot
  // reports it: two senders failing on one connection make one rotation.
  if (getOnlineWS() == conn && clearOnlineWS(conn)) {
    text::log_printf("[online-ws] rotate fatal write source=%s conn_id=%s err=%v", text::trim(source),
                     text::trim(conn->Id), err);
    emit("realtime:disconnected", json::Value::object({{"status", "disconnected"}, {"reason", source}}));
  }
  conn->Close();
}

OnlineWSSendResult OnlineRealtime::sendOnlineWSFrame(const json::Value& frame, const OnlineWSSendLabels& labels) {
  OnlineWSSendResult result;
  WSConnectionPtr conn = getOnlineWS();
  if (!conn) {
    startOnlineWSConnect(labels.noSocket);
    conn = waitOnlineWS(timings_.connectionWait);
    if (!conn) {
      result.error = std::string(labels.unavailable);
      return result;
    }
  }
  Error err = conn->EnqueueMessage(frame);
  if (!err) return result;
  result.firstError = err;
  result.fatal = isOnlineWSFatalWriteError(err);
  if (result.fatal) rotateOnlineWSOnFatalWrite(conn, labels.writeFailed, err);
  startOnlineWSConnect(labels.writeFailed);
  WSConnectionPtr next = waitOnlineWS(timings_.connectionWait);
  if (!next) {
    result.error = err.message();
    return result;
  }
  result.retried = true;
  result.sameConn = next == conn;
  if (Error again = next->EnqueueMessage(frame)) result.error = again.message();
  return result;
}

}  // namespace tv::app
