// The notification cable's connections (notification_cable.h): the
// long-lived connection with its reconnect timer, transient connections for
// one action each, and live commands on the published connection.
#include "app/notifications/notification_cable.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "app/notifications/cable_protocol.h"
#include "app/notifications/notifications.h"
#include "configs/build_settings.h"
#include "internal/encoding/uuid.h"
#include "internal/identity/client_headers.h"
#include "internal/json/value.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// Writes carry no deadline of their own: a stuck peer holds the writer
// until the connection is dropped (by the teardown, a newer attempt or
// quitting). The client needs some limit; this one is never reached.
constexpr std::chrono::milliseconds kNoWriteLimit = std::chrono::hours(24 * 365);

constexpr std::string_view kSubprotocol = "actioncable-v1-json";

bool hasToken(std::string_view token) { return !text::trim(token).empty(); }

}  // namespace

// One connection and what its task learns while it runs.
struct Notifications::CableTask {
  CableTask(bool isLongLived, std::uint64_t gen, std::string id, std::string actionData, Context programCtx)
      : longLived(isLongLived),
        verbose(isLongLived || cable::namesNotificationChannel(id)),
        generation(gen),
        identifier(std::move(id)),
        data(std::move(actionData)),
        program(std::move(programCtx)) {
    std::tie(ctx, cancel) = with_cancel(program);
  }

  bool longLived = false;
  // Only a transient connection of another channel than the notification
  // stream keeps its progress out of the log.
  bool verbose = true;
  std::uint64_t generation = 0;
  std::string identifier;
  std::string data;
  std::string sessionID;  // the long-lived attempt's
  Context program;        // every dial runs on it; quitting ends it
  Context ctx;            // this connection's, derived from `program`
  CancelFunc cancel;      // ends `ctx`; moved into the cable's slot
  // The long-lived connection's ending.
  bool reconnect = true;
  std::string reason = "disconnect";

  // A failure the task's own cancellation caused is no reason to reconnect.
  void failed(std::string_view why) {
    if (ctx.done()) {
      reconnect = false;
    } else {
      reason = why;
    }
  }
  void canceled() {
    if (verbose) text::log_print("[notif-cable] context canceled");
    reconnect = false;
  }
};

net::WsDialOptions Notifications::cableDialOptions(const std::string& token) const {
  net::WsDialOptions options = cableDial_;
  options.subprotocol = std::string(kSubprotocol);
  options.headers = {{"Authorization", "Bearer " + token}};
  options.handshake_timeout = kCableHandshakeTimeout;
  return options;
}

// --- starting the two kinds of connection ----------------------------------------

void Notifications::connectAndListenNotifications(std::uint64_t generation, std::string identifier,
                                                  std::string data) {
  auto task =
      std::make_shared<CableTask>(true, generation, std::move(identifier), std::move(data), services().context());
  task->sessionID = encoding::new_uuid_v4();
  // Registered on the calling thread, so the attempt called last is the
  // newest whichever task starts first.
  CancelFunc previous;
  {
    std::lock_guard lock(mu);
    previous = std::exchange(notificationCancelWS, std::move(task->cancel));
    notificationSessionID = task->sessionID;
  }
  if (previous) {
    text::log_print("[notif-cable] canceling previous live notification connection");
    previous();
  }
  closeNotificationConn();
  services().spawn("notification-cable", [this, task](const Context&) {
    listen(*task);
    text::log_print("🛑 WebSocket connection closed.");
    if (task->reconnect) scheduleNotificationReconnect(task->sessionID, task->reason);
  });
}

void Notifications::connectAndSend(std::uint64_t generation, std::string identifier, std::string data) {
  auto task =
      std::make_shared<CableTask>(false, generation, std::move(identifier), std::move(data), services().context());
  CancelFunc previous;
  {
    std::lock_guard lock(mu);
    previous = std::exchange(cancelWS, std::move(task->cancel));
  }
  if (previous) {
    if (task->verbose) text::log_print("[notif-cable] canceling previous transient cable connection");
    previous();
  }
  services().spawn("notification-cable-send", [this, task](const Context&) {
    listen(*task);
    text::log_print("🛑 WebSocket connection closed.");
  });
}

// --- one connection ------------------------------------------------------------

void Notifications::listen(CableTask& t) {
  const std::string token = services().accessToken();
  if (t.verbose) {
    text::log_printf("[notif-cable] dialing base_ws_url=%s auth_present=%t", cableBaseURL(), hasToken(token));
  }
  net::WsDialResult dialed =
      net::ws_dial(t.program, identity::ClientWebSocketURL(cableBaseURL(), configs::kClientVersion), cableDialOptions(token));
  if (!dialed.conn) {
    if (t.verbose) text::log_printf("[notif-cable] dial failed err=%v", dialed.err);
    text::log_printf("❌ Dial error: %v", dialed.err);
    t.failed("dial_failed");
    return;
  }
  const std::shared_ptr<net::WsConn> conn = std::move(dialed.conn);
  {
    // Quitting ends a blocked read, or a command stuck in a write, at once.
    Context::Subscription quit = t.program.on_done([c = conn.get()] { c->drop(); });
    if (t.verbose) {
      text::log_printf("[notif-cable] dial ok local=%s remote=%s", conn->local_address(), conn->remote_address());
    }
    converse(t, conn);
  }
  if (t.longLived) clearNotificationConn(conn);
  conn->drop();
}

void Notifications::converse(CableTask& t, const std::shared_ptr<net::WsConn>& conn) {
  // A dial that outlived its session speaks for nobody.
  if (services().sessionGeneration() != t.generation) {
    text::log_print("[notif-cable] session changed; connection abandoned");
    t.reconnect = false;
    return;
  }
  // Not yet shared: no lock.
  if (Error err = conn->write_text(cable::subscribeCommand(t.identifier), kNoWriteLimit)) {
    if (t.verbose) text::log_printf("[notif-cable] subscribe send failed err=%v", err);
    t.failed("subscribe_send_failed");
    return;
  }
  if (t.verbose) text::log_print("[notif-cable] subscribe sent channel=notifications");

  for (;;) {
    if (t.ctx.done()) return t.canceled();
    net::WsMessage msg;
    if (Error err = conn->read(msg)) {
      if (t.verbose) text::log_printf("[notif-cable] read failed err=%v", err);
      t.failed("read_failed");
      return;
    }
    // A frame read after a sign-out belongs to the previous user.
    if (services().sessionGeneration() != t.generation) {
      text::log_print("[notif-cable] session changed; frame dropped");
      t.reconnect = false;
      return;
    }
    json::Value frame;
    if (Error err = cable::decodeFrame(msg.data, frame)) {
      if (t.verbose) text::log_printf("[notif-cable] frame unmarshal failed err=%v", err);
      continue;
    }
    if (t.verbose) text::log_print(cable::frameParsedLine(frame));

    const json::Value* type = frame.get("type");
    if (type != nullptr && type->as_string() == "confirm_subscription") {
      text::log_print("✅ Subscription confirmed. Sending action...");
      Error err;
      if (t.longLived) {
        // A superseded attempt never publishes over a newer one.
        if (!replaceNotificationConn(conn, t.identifier, t.sessionID)) return t.canceled();
        std::lock_guard write(notificationWriteMu);
        err = conn->write_text(cable::messageCommand(t.identifier, t.data), kNoWriteLimit);
      } else {
        err = conn->write_text(cable::messageCommand(t.identifier, t.data), kNoWriteLimit);
      }
      if (err) {
        if (t.verbose) text::log_printf("[notif-cable] action send failed err=%v", err);
        t.failed("initial_action_send_failed");
        return;
      }
      if (t.verbose) text::log_print("[notif-cable] action sent channel=notifications");
      continue;
    }

    const json::Value* identifier = frame.get("identifier");
    const std::optional<std::string_view> channel =
        identifier != nullptr ? identifier->as_string() : std::optional<std::string_view>();
    if (!channel) continue;
    if (!t.longLived) services().emitter.emit("ws_data", json::Value(msg.data), EventForm::kRaw);
    if (!cable::namesNotificationChannel(*channel)) continue;
    const json::Value* message = frame.get("message");
    if (message == nullptr || message->is_null()) {
      text::log_print("[notif-cable] notification frame missing message body");
      continue;
    }
    text::log_print(cable::deliveryLine(frame));
    services().emitter.emit("new_notifications", json::Value(msg.data), EventForm::kRaw);
  }
}

// --- the live connection's slot --------------------------------------------------

bool Notifications::replaceNotificationConn(const std::shared_ptr<net::WsConn>& conn, const std::string& identifier,
                                            const std::string& sessionID) {
  std::lock_guard lock(mu);
  if (notificationSessionID != sessionID) return false;
  notificationConn = conn;
  notificationIdentifier = identifier;
  return true;
}

void Notifications::clearNotificationConn(const std::shared_ptr<net::WsConn>& conn) {
  std::lock_guard lock(mu);
  if (conn != nullptr && notificationConn != conn) return;
  notificationConn.reset();
  notificationIdentifier.clear();
}

bool Notifications::sendNotificationSocketCommand(const std::string& data) {
  std::shared_ptr<net::WsConn> conn;
  std::string identifier;
  {
    std::lock_guard lock(mu);
    conn = notificationConn;
    identifier = notificationIdentifier;
  }
  if (conn == nullptr || text::trim(identifier).empty()) {
    text::log_print("[notif-cable] live action skipped reason=no_live_conn");
    return false;
  }
  Error err;
  {
    std::lock_guard write(notificationWriteMu);
    err = conn->write_text(cable::messageCommand(identifier, data), kNoWriteLimit);
  }
  if (err) {
    text::log_printf("[notif-cable] live action send failed err=%v", err);
    return false;
  }
  text::log_print("[notif-cable] live action sent");
  return true;
}

// --- reconnecting ------------------------------------------------------------------

bool Notifications::notificationReconnectEligible(const std::string& sessionID) {
  // The session's lock is taken and released before the cable's.
  if (!hasToken(links_.storedAccessToken())) return false;
  std::lock_guard lock(mu);
  return notificationSessionID == sessionID;
}

void Notifications::scheduleNotificationReconnect(const std::string& sessionID, const std::string& reason) {
  if (!notificationReconnectEligible(sessionID)) {
    text::log_printf("[notif-cable] reconnect skipped reason=%s session_id=%s", reason, sessionID);
    return;
  }
  text::log_printf("[notif-cable] reconnect scheduled reason=%s session_id=%s delay_ms=%d", reason, sessionID,
                   kCableReconnectDelay.count());
  services().spawn("notification-cable-reconnect", [this, sessionID, reason](const Context&) {
    if (!services().clock.sleep(kCableReconnectDelay, services().context())) return;  // quitting
    if (!notificationReconnectEligible(sessionID)) {
      text::log_printf("[notif-cable] reconnect aborted reason=%s session_id=%s", reason, sessionID);
      return;
    }
    text::log_printf("[notif-cable] reconnecting reason=%s session_id=%s", reason, sessionID);
    ConnectToNotificationsWS();
  });
}

}  // namespace tv::app
