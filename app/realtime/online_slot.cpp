// The realtime socket slot: reading, installing and clearing the current
// connection, the request to connect, the recovery restart and the realtime
// part of the session teardown.
#include <string>
#include <utility>

#include "app/realtime/online_realtime.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

namespace {

std::string idOrNil(const WSConnectionPtr& c) {
  if (!c) return "nil";
  return std::string(text::trim(c->Id));
}

std::string labelOr(std::string_view s, std::string_view fallback) {
  std::string_view t = text::trim(s);
  return std::string(t.empty() ? fallback : t);
}

}  // namespace

std::string callerPlace(const std::source_location& loc) {
  std::string_view file = loc.file_name();
  if (file.empty()) return "unknown";
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::string_view fn = loc.function_name();
  if (auto slash = fn.rfind('/'); slash != std::string_view::npos) fn.remove_prefix(slash + 1);
  return text::sprintf("%s:%d (%s)", file, loc.line(), fn);
}

OnlineRealtime::OnlineRealtime(OnlineWSHooks hooks, Clock& clock, OnlineWSTimings timings, net::WsDialOptions dialBase)
    : hooks_(std::move(hooks)), clock_(clock), timings_(timings), dialBase_(std::move(dialBase)) {}

void OnlineRealtime::emit(std::string_view name, json::Value payload) {
  if (hooks_.emit) hooks_.emit(name, std::move(payload));
}

std::string OnlineRealtime::accessToken() { return hooks_.accessToken ? hooks_.accessToken() : std::string(); }

std::uint64_t OnlineRealtime::generation() { return hooks_.authGeneration ? hooks_.authGeneration() : 0; }

WSConnectionPtr OnlineRealtime::getOnlineWS() {
  std::lock_guard lock(mu_);
  return onlineWS_;
}

void OnlineRealtime::setOnlineWS(WSConnectionPtr conn, std::source_location caller) {
  WSConnectionPtr previous;
  std::string current = idOrNil(conn);
  {
    std::lock_guard lock(mu_);
    previous = std::exchange(onlineWS_, std::move(conn));
  }
  text::log_printf("[online-ws] set current=%s previous=%s caller=%s", current, idOrNil(previous),
                   callerPlace(caller));
}

bool OnlineRealtime::clearOnlineWS(const WSConnectionPtr& conn, std::source_location caller) {
  WSConnectionPtr before;
  bool cleared = false;
  {
    std::lock_guard lock(mu_);
    before = onlineWS_;
    if (!conn || onlineWS_ == conn) {
      onlineWS_.reset();
      cleared = true;
    }
  }
  text::log_printf("[online-ws] clear requested=%s current_before=%s cleared=%t caller=%s", idOrNil(conn),
                   idOrNil(before), cleared, callerPlace(caller));
  return cleared;
}

void OnlineRealtime::setOnlineWSConnecting(bool value) {
  std::lock_guard lock(mu_);
  onlineWSConnecting_ = value;
  connectingOwner_ = 0;
}

bool OnlineRealtime::isOnlineWSConnecting() {
  std::lock_guard lock(mu_);
  return onlineWSConnecting_;
}

bool OnlineRealtime::beginConnecting(std::uint64_t owner, WSConnectionPtr& current) {
  std::lock_guard lock(mu_);
  current = onlineWS_;
  if (onlineWSConnecting_) return false;
  onlineWSConnecting_ = true;
  connectingOwner_ = owner;
  return true;
}

void OnlineRealtime::endConnecting(std::uint64_t owner) {
  std::lock_guard lock(mu_);
  // Someone else (a teardown, then perhaps a newer session) may own the
  // flag by now: only the session that set it clears it.
  if (connectingOwner_ != owner) return;
  onlineWSConnecting_ = false;
  connectingOwner_ = 0;
}

WSConnectionPtr OnlineRealtime::installConnection(const WSConnectionPtr& conn, std::uint64_t owner,
                                                  std::source_location caller) {
  WSConnectionPtr previous;
  {
    std::lock_guard lock(mu_);
    previous = std::exchange(onlineWS_, conn);
    if (connectingOwner_ == owner) {
      onlineWSConnecting_ = false;
      connectingOwner_ = 0;
    }
  }
  text::log_printf("[online-ws] set current=%s previous=%s caller=%s", idOrNil(conn), idOrNil(previous),
                   callerPlace(caller));
  return previous;
}

void OnlineRealtime::startOnlineWSConnect(std::string_view source, std::source_location caller) {
  std::string label = labelOr(source, "unspecified");
  std::string place = callerPlace(caller);
  bool hasToken = !accessToken().empty();
  bool connecting;
  WSConnectionPtr current;
  {
    std::lock_guard lock(mu_);
    connecting = onlineWSConnecting_;
    current = onlineWS_;
  }
  text::log_printf("[online-ws] reconnect request source=%s caller=%s has_token=%t connecting=%t current=%s", label,
                   place, hasToken, connecting, idOrNil(current));
  if (!hasToken) {
    text::log_printf("[online-ws] reconnect skip source=%s reason=no_access_token", label);
    return;
  }
  if (connecting) {
    text::log_printf("[online-ws] reconnect skip source=%s reason=already_connecting", label);
    return;
  }
  if (current) {
    text::log_printf("[online-ws] reconnect skip source=%s reason=already_connected conn_id=%s", label,
                     idOrNil(current));
    return;
  }
  if (!hooks_.spawn) return;
  // The session sets the flag itself (checked and set in one step), so two
  // requests passing the checks together still make one dial.
  hooks_.spawn("online-ws-session", [this, label](const Context& ctx) {
    // An earlier request's session may have connected while this task was
    // starting: dialing now would only replace that healthy connection, with
    // two connections open for a moment.
    if (WSConnectionPtr now = getOnlineWS()) {
      text::log_printf("[online-ws] reconnect skip source=%s reason=already_connected conn_id=%s", label,
                       idOrNil(now));
      return;
    }
    text::log_printf("[online-ws] reconnect begin source=%s", label);
    ConnectToWS(ctx);
    text::log_printf("[online-ws] reconnect end source=%s current=%s", label, idOrNil(getOnlineWS()));
  });
}

void OnlineRealtime::restartOnlineWSForRecovery(std::string_view reasonIn) {
  std::string reason = labelOr(reasonIn, "unspecified");
  if (accessToken().empty()) return;
  {
    std::lock_guard lock(recoveryMu_);
    Duration now = clock_.monotonic();
    Duration& last = lastRecoveryRestart_;
    if (last != Duration::zero() && now - last < timings_.recoveryMinInterval) return;
    // Zero means "never": a reading of exactly zero is stored as the next tick.
    last = now == Duration::zero() ? Duration(1) : now;
  }
  emit("realtime:disconnected",
       json::Value::object({{"status", "disconnected"}, {"reason", "recovery_" + reason}}));
  if (WSConnectionPtr current = getOnlineWS()) {
    text::log_printf("[online-ws] recovery replacing connection reason=%s conn_id=%s", reason, idOrNil(current));
    clearOnlineWS(current);
    current->Close();
  }
  startOnlineWSConnect("recovery_" + reason);
}

void OnlineRealtime::stopOnlineWSForTeardown() {
  WSConnectionPtr conn;
  {
    std::lock_guard lock(mu_);
    conn = std::exchange(onlineWS_, nullptr);
  }
  if (conn) conn->Close();
  setOnlineWSConnecting(false);
  if (inFrameHandler()) {
    // The frame in hand is this very call's caller: waiting for it would
    // never end. Its session stops at the next frame, which finds the slot
    // no longer holding its connection.
    text::log_print("[online-ws] teardown from a frame handler: frame barrier skipped");
    return;
  }
  std::unique_lock barrier(frameMu_);
}

}  // namespace tv::app
