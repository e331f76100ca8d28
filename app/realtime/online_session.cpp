// The realtime session: one connection from its dial to its end. It dials,
// checks that the sign-in did not change meanwhile, installs the connection,
// authenticates, restores channel memberships and voice state, runs the
// heartbeat, reads frames and hands each to the inbound routing.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/realtime/online_realtime.h"
#include "internal/json/value_text.h"
#include "internal/encoding/times.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {

namespace {

// Set only on the session task for the dispatch of one frame, and per thread, so inFrameHandler is
// true just for code running inside that dispatch; a teardown started there already holds the
// frame lock shared and must not wait for it exclusively.
thread_local bool tlsInFrameHandler = false;

// Scoped guard around one call of the route hook: it raises the flag on entry and lowers it on
// exit, including when the call leaves by an exception.
struct FrameHandlerScope {
  FrameHandlerScope() { tlsInFrameHandler = true; }
  ~FrameHandlerScope() { tlsInFrameHandler = false; }
  FrameHandlerScope(const FrameHandlerScope&) = delete;
  FrameHandlerScope& operator=(const FrameHandlerScope&) = delete;
};

// Connection identity for log lines: "nil" for an empty pointer, otherwise the trimmed Id.
std::string idOrNil(const WSConnectionPtr& c) {
  if (!c) return "nil";
  return std::string(text::trim(c->Id));
}

// The text form of one member of an operation, as the replay log shows it.
std::string memberText(const json::Value& op, std::string_view key) {
  // Missing members print as "<nil>" and nested values are hidden, so one replay log line stays
  // short whatever the operation holds.
  return json::text_form(op.get(key), "<nil>", json::Nested::kHidden);
}

json::Value statusPayload(std::string_view status) { return json::Value::object({{"status", status}}); }

}  // namespace

bool OnlineRealtime::inFrameHandler() { return tlsInFrameHandler; }

std::vector<std::string> onlineWSURLCandidates(std::string_view configured, std::string_view chatBase) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view c) {
    c = text::trim(c);
    if (c.empty()) return;
    if (std::find(out.begin(), out.end(), c) != out.end()) return;
    out.emplace_back(c);
  };
  add(configured);
  std::string_view base = text::trim(chatBase);
  if (!base.empty()) {
    url::ParseResult r = url::parse(base);
    if (!r.err) {
      url::Url u = std::move(r.url);
      if (u.scheme == "http") u.scheme = "ws";
      if (u.scheme == "https") u.scheme = "wss";
      u.path = "/online/ws";
      // The raw path, query and fragment forms are cleared along with the decoded ones, and
      // force_query is turned off, so string() prints only the new path with no stale text and no
      // trailing "?".
      u.raw_path.clear();
      u.raw_query.clear();
      u.force_query = false;
      u.fragment.clear();
      u.raw_fragment.clear();
      add(u.string());
    }
  }
  return out;
}

std::string realtimeTimeText(WallTime t) {
  // A formatting failure gives an empty "ts" instead of an error.
  return encoding::format_rfc3339_nano(encoding::from_wall(t, 0)).value_or("");
}

std::string safeSocketURLForLog(std::string_view raw) {
  url::ParseResult r = url::parse(text::trim(raw));
  // Unparsable input is logged as a fixed marker, never as its raw text.
  if (r.err) return "<invalid-url>";
  return r.url.redacted();
}

std::string OnlineRealtime::ConnectToWS(const Context& ctx) {
  // The attempt identifier is the wall clock in nanoseconds; it only ties together the log lines
  // of one session.
  const std::string attempt =
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.wall().time_since_epoch()).count());

  // --- start and dial ------------------------------------------------------
  if (accessToken().empty()) {
    text::log_printf("[online-ws] connect skip attempt=%s reason=no_access_token", attempt);
    return "access token unavailable";
  }
  // The generation is captured before the dial and compared after it and again after installation.
  const std::uint64_t signInGeneration = generation();
  // A fresh owner number per session, so endConnecting from this session can only clear a flag
  // this session set.
  const std::uint64_t owner = ++ownerSeq_;
  {
    WSConnectionPtr current;
    // When beginConnecting refuses, this session never set the flag, so it returns without calling
    // endConnecting.
    if (!beginConnecting(owner, current)) {
      text::log_printf("[online-ws] connect skip attempt=%s reason=already_connecting current=%s", attempt,
                       idOrNil(current));
      return "";
    }
    text::log_printf("[online-ws] connect start attempt=%s current=%s", attempt, idOrNil(current));
  }

  // Absent URL hooks give empty strings that the candidate list drops; with neither URL the loop
  // does not run and the session ends with "websocket dial failed".
  std::vector<std::string> candidates = onlineWSURLCandidates(hooks_.realtimeURL ? hooks_.realtimeURL() : "",
                                                               hooks_.chatBaseURL ? hooks_.chatBaseURL() : "");
  // A per-session copy: the handshake timeout comes from the timings, and any headers or
  // subprotocol in the base options are not sent.
  net::WsDialOptions options = dialBase_;
  options.handshake_timeout = timings_.handshakeTimeout;
  options.headers.clear();
  options.subprotocol.clear();
  std::shared_ptr<net::WsConn> socket;
  std::string connectedURL;
  Error lastErr;
  for (const std::string& candidate : candidates) {
    const std::string safe = safeSocketURLForLog(candidate);
    text::log_printf("[online-ws] dial attempt=%s ws_url=%s", attempt, safe);
    // The identity query parameters go only into the dialed target; the log shows the candidate
    // without them.
    std::string target = hooks_.clientWebSocketURL ? hooks_.clientWebSocketURL(candidate) : candidate;
    // Quitting or a sign-out ends the dial at once, whichever step it is in.
    net::WsDialResult r = net::ws_dial(ctx, target, options);
    if (r.conn) {
      socket = std::move(r.conn);
      connectedURL = safe;
      break;
    }
    // A nonzero status means the server answered the handshake with an HTTP response instead of
    // upgrading.
    if (r.http_status != 0) {
      text::log_printf("dial error: %v status=%d ws_url=%s", r.err, r.http_status, safe);
    } else {
      text::log_printf("dial error: %v ws_url=%s", r.err, safe);
    }
    lastErr = r.err;
    // Once the context has ended, the remaining candidates are not tried.
    if (ctx.done()) break;
  }
  if (!socket) {
    // With no socket, whatever the slot holds is emptied before the flag is released.
    clearOnlineWS(nullptr);
    text::log_printf("[online-ws] connect failed attempt=%s reason=dial_failed last_err=%v", attempt,
                     lastErr ? lastErr.message() : std::string("<nil>"));
    endConnecting(owner);
    return lastErr ? lastErr.message() : "websocket dial failed";
  }

  // The sign-in may have changed while the dial ran.
  std::string token = accessToken();
  if (token.empty() || generation() != signInGeneration || ctx.done()) {
    // The socket is not yet wrapped or installed, so it is dropped directly and no sender ever saw
    // it.
    socket->drop();
    text::log_printf("[online-ws] connect canceled attempt=%s reason=session_changed", attempt);
    endConnecting(owner);
    return "authentication session changed";
  }

  // --- installation --------------------------------------------------------
  text::log_printf("[online-ws] connected attempt=%s ws_url=%s local=%s remote=%s", attempt, connectedURL,
                   socket->local_address(), socket->remote_address());
  // The start time feeds the uptime_ms of the end log line.
  WSConnectionPtr conn = websocket::NewWSConnection(std::move(socket), timings_.connection);
  const Duration started = clock_.monotonic();
  // No sender may write before the authentication frame: the write lock is
  // held from the moment the connection becomes visible in the slot.
  std::unique_lock writeHold(conn->Mutex);
  // The previous connection is closed here, after installConnection returns, so the close never
  // runs under the slot lock.
  WSConnectionPtr previous = installConnection(conn, owner);
  text::log_printf("[online-ws] conn ready attempt=%s conn_id=%s prev_conn_id=%s", attempt, idOrNil(conn),
                   idOrNil(previous));
  if (previous && previous != conn) {
    text::log_printf("[online-ws] closing previous conn attempt=%s prev_conn_id=%s new_conn_id=%s", attempt,
                     idOrNil(previous), idOrNil(conn));
    previous->Close();
  }

  // WayOut holds references, so a reason set later reaches its log line; quiet returns keep
  // "session_invalidated".
  std::string endReason = "session_invalidated";
  CancelFunc stopHeartbeat;
  // The program quitting closes the connection, so the blocking read ends.
  Context::Subscription onQuit = ctx.on_done([conn] { conn->Close(); });
  // Runs on every return after installation: it stops the heartbeat, logs the uptime, closes the
  // connection and empties the slot only if it still holds this connection, so a newer connection
  // stays installed.
  struct WayOut {
    OnlineRealtime* self;
    const WSConnectionPtr& conn;
    const std::string& attempt;
    const std::string& reason;
    CancelFunc& stopHeartbeat;
    Duration started;
    ~WayOut() {
      if (stopHeartbeat) stopHeartbeat();
      auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(self->clock_.monotonic() - started);
      text::log_printf("[online-ws] connect end attempt=%s conn_id=%s reason=%s uptime_ms=%d", attempt, idOrNil(conn),
                       reason, uptime.count());
      conn->Close();
      self->clearOnlineWS(conn);
    }
  } wayOut{this, conn, attempt, endReason, stopHeartbeat, started};

  // A sign-out that ran between the check above and the installation would
  // otherwise leave this sign-in's socket in the slot.
  if (generation() != signInGeneration) {
    text::log_printf("[online-ws] connect canceled attempt=%s reason=session_changed", attempt);
    endReason = "session_changed";
    conn->Close();
    return "authentication session changed";
  }

  // The handler captures the attempt and a copy of the Id, not the connection itself.
  conn->SetCloseHandler([attempt, id = conn->Id](int code, std::string_view reason) {
    text::log_printf("[online-ws] close frame attempt=%s conn_id=%s code=%d text=%q", attempt, id, code, reason);
  });

  // --- authentication and restore ------------------------------------------
  Error authErr = conn->EnqueueMessageLocked(
      json::Value::object({{"type", "auth"}, {"token", "Bearer " + token}}), writeHold);
  // Releasing the write lock right after the authentication frame lets waiting senders through;
  // the token text is then dropped.
  writeHold.unlock();
  token.clear();
  // An authentication write failure ends the session; WayOut closes and clears the connection.
  if (authErr) {
    text::log_print("❌ Send auth failed: " + authErr.message());
    endReason = "auth_send_failed";
    return authErr.message();
  }
  text::log_printf("sent authenticated websocket handshake conn_id=%s attempt=%s", conn->Id, attempt);
  emit("channel_chat_status", statusPayload("authenticated"));
  if (hooks_.markRealtimeConnected) {
    hooks_.markRealtimeConnected();
  } else {
    emit("realtime:connected", statusPayload("connected"));
  }
  if (hooks_.afterAuthenticated) hooks_.afterAuthenticated();

  // The key is split at every colon and must give exactly two non-blank parts: "g1:c2" sends a
  // JOIN_CHANNEL, while "g1", "g1:c2:x" and " :c2" are refused with false.
  if (hooks_.rejoinChannels) {
    hooks_.rejoinChannels(conn, [&](std::string_view key) {
      std::vector<std::string_view> parts;
      std::string_view rest = key;
      for (;;) {
        auto colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
      if (parts.size() != 2) return false;
      std::string_view guild = text::trim(parts[0]), channel = text::trim(parts[1]);
      if (guild.empty() || channel.empty()) return false;
      if (Error e = conn->EnqueueMessage(json::Value::object(
              {{"type", "JOIN_CHANNEL"}, {"v", 1}, {"guild_id", guild}, {"channel_id_str", channel}}))) {
        text::log_printf("[online-ws] reconnect rejoin failed attempt=%s guild_id=%s channel_id_str=%s err=%v",
                         attempt, guild, channel, e);
        return false;
      }
      text::log_printf("[online-ws] reconnect rejoin channel attempt=%s guild_id=%s channel_id_str=%s", attempt, guild,
                       channel);
      return true;
    });
  }

  // The operations are written in order; a failed one is logged and the rest are still sent.
  if (hooks_.voiceReplayOps) {
    std::vector<json::Value> ops = hooks_.voiceReplayOps();
    if (!ops.empty()) text::log_printf("[voice-ws] replay voice ops attempt=%s count=%d", attempt, ops.size());
    for (const json::Value& op : ops) {
      Error e = conn->EnqueueMessage(op);
      if (e) {
        text::log_printf("[voice-ws] replay send failed attempt=%s type=%v guild_id=%v channel_id_str=%v err=%v",
                         attempt, memberText(op, "type"), memberText(op, "guild_id"),
                         memberText(op, "channel_id_str"), e);
      } else {
        text::log_printf("[voice-ws] replay send ok attempt=%s type=%v guild_id=%v channel_id_str=%v", attempt,
                         memberText(op, "type"), memberText(op, "guild_id"), memberText(op, "channel_id_str"));
      }
    }
  }

  // --- heartbeat -------------------------------------------------------------
  {
    // The heartbeat's context is a child of ctx canceled through stopHeartbeat when WayOut runs;
    // without spawn, or when spawn declines, the session reads on with no heartbeat.
    auto [hbCtx, cancel] = with_cancel(ctx);
    stopHeartbeat = cancel;
    if (hooks_.spawn) {
      hooks_.spawn("online-ws-heartbeat",
                   [this, hbCtx = hbCtx, conn, attempt](const Context& taskCtx) {
                     // Ends with the session (its stop signal) or with the program.
                     auto [both, cancelBoth] = with_cancel(taskCtx);
                     // The link cancels the combined context when the session's stop signal fires,
                     // so the loop ends on either signal.
                     Context::Subscription link = hbCtx.on_done(cancelBoth);
                     heartbeat(both, conn, attempt);
                     cancelBoth();
                   });
    }
  }

  // --- read loop ---------------------------------------------------------------
  bool contactSnapshotSeen = false;
  for (;;) {
    // The wait stops once the program quits or this connection is no longer current; the frame
    // lock is not held here.
    if (hooks_.waitForPage) hooks_.waitForPage([&] { return ctx.done() || getOnlineWS() != conn; });
    net::WsMessage msg;
    // The read blocks without the frame lock: a teardown never waits for a
    // peer that stays silent.
    Error err = conn->Conn->read(msg);
    // Taken after the read returns and released at the end of the iteration, so the teardown's
    // exclusive barrier waits for at most one frame's dispatch.
    std::shared_lock frameLock(frameMu_);
    const bool current = getOnlineWS() == conn;
    if (err) {
      // A connection no longer current, or a quit, ends the session without the disconnect events,
      // since its drop was not a failure of the current socket.
      if (!current || ctx.done()) {
        // Replaced, cleared by others, or the program is quitting: nothing
        // to report.
        text::log_printf("[online-ws] read stopped for invalidated session attempt=%s conn_id=%s", attempt, conn->Id);
        return "";
      }
      endReason = "read_error";
      // peer_close reports the close frame when the peer sent one.
      if (auto peer = conn->Conn->peer_close()) {
        text::log_printf("[online-ws] read error attempt=%s conn_id=%s close_code=%d close_text=%q err=%v", attempt,
                         conn->Id, peer->code, peer->reason, err);
      } else {
        text::log_printf("[online-ws] read error attempt=%s conn_id=%s err=%v", attempt, conn->Id, err);
      }
      // Order matters: the guild voice cache is emptied before the front end hears of the drop.
      if (hooks_.clearGuildVoiceState) hooks_.clearGuildVoiceState("ws_read_error");
      emit("channel_chat_status",
           json::Value::object({{"status", "reconnecting"}, {"reason", err.message()}}));
      if (hooks_.markRealtimeDisconnected) {
        hooks_.markRealtimeDisconnected(err.message());
      } else {
        emit("realtime:disconnected",
             json::Value::object({{"status", "disconnected"}, {"reason", text::trim(err.message())}}));
      }
      return err.message();
    }
    // A frame read after the connection was replaced or cleared is discarded unrouted.
    if (!current) {
      text::log_printf("[online-ws] frame discarded for invalidated session attempt=%s conn_id=%s", attempt, conn->Id);
      return "";
    }
    if (hooks_.route) {
      // contactSnapshotSeen is local to this session, so it starts false for each connection.
      FrameHandlerScope scope;
      hooks_.route(OnlineWSFrame{msg.data, msg.binary, attempt, conn, contactSnapshotSeen});
    }
  }
}

// Sends a PING every heartbeatInterval (first one interval after start) until the context ends or
// the connection stops being current; after a failed write it retires a dead connection, asks for
// a new connection and ends.
void OnlineRealtime::heartbeat(const Context& ctx, WSConnectionPtr conn, std::string attempt) {
  while (clock_.sleep(timings_.heartbeatInterval, ctx)) {
    if (getOnlineWS() != conn) return;
    json::Value ping = json::Value::object(
        {{"type", "PING"}, {"v", 1}, {"ts", realtimeTimeText(clock_.wall())}, {"source", "app_heartbeat"}});
    Error err = conn->EnqueueMessage(ping);
    if (!err) {
      text::log_printf("[online-ws] heartbeat sent attempt=%s conn_id=%s", attempt, conn->Id);
      continue;
    }
    text::log_printf("[online-ws] heartbeat send failed attempt=%s conn_id=%s err=%v", attempt, conn->Id, err);
    if (isOnlineWSFatalWriteError(err)) rotateOnlineWSOnFatalWrite(conn, "app_heartbeat_send_failed", err);
    startOnlineWSConnect("app_heartbeat_send_failed");
    return;
  }
}

}  // namespace tv::app
