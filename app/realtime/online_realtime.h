#pragma once
// The realtime socket of the chat service: the slot that holds the signed-in
// user's one connection, the session that dials, authenticates, restores and
// reads it, and the write path every sender uses.
//
// OnlineRealtime owns the slot and its locks; it reaches the rest of the
// program only through OnlineWSHooks, so it can be run and tested without the
// desktop around it. App owns the one instance and binds ConnectToWS; the
// areas reach the socket through their services (app/shared/area.h).
//
// Locks:
//  - the slot lock guards the connection, the dial-in-progress flag and the
//    dial's owner; it is taken alone, only while they are read or swapped,
//    never across a network call, a socket write or wait, or an event;
//  - the frame lock is held shared around "is this still the current
//    connection" and the dispatch of one frame, and the frame's handlers take
//    other locks inside it; the session teardown takes it exclusively, as a
//    barrier, while holding no other lock. It is never held across the
//    blocking read, so a teardown never waits for a silent peer; a teardown
//    started from inside a frame handler skips the barrier instead of
//    deadlocking;
//  - the recovery lock guards the time of the last recovery restart, alone.
//
// Invariants this code keeps:
//  - at most one session dials at a time; the dial-in-progress flag is
//    cleared exactly once, by the session that set it (a session ending late
//    never clears a newer session's flag);
//  - a connection dialed for one sign-in never stays installed after the
//    sign-in changed: the generation is checked again right after installing;
//  - the authentication frame is the first frame on every connection: the
//    connection's write lock is held from installation until it is written.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/websocket/ws_connection.h"
#include "internal/core/clock.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/net/ws_client.h"

namespace tv::app {

using websocket::WSConnection;
using WSConnectionPtr = std::shared_ptr<WSConnection>;

// Every duration of the realtime socket; tests shorten them.
struct OnlineWSTimings {
  std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(45)};
  Duration heartbeatInterval = std::chrono::seconds(18);
  // How long a sender waits for a connection, and how often it looks.
  Duration connectionWait = std::chrono::milliseconds(1200);
  Duration connectionPoll = std::chrono::milliseconds(80);
  // Recovery restarts closer together than this are dropped.
  Duration recoveryMinInterval = std::chrono::seconds(1);
  websocket::WSTimings connection{};
};

// The realtime socket's settings; tests shorten the timings, point the
// socket at a loopback server and trust its CA.
struct OnlineWSOptions {
  OnlineWSTimings timings{};
  // Empty: the compiled-in endpoints.
  std::string realtimeURL{};
  std::string chatBaseURL{};
  // Extra CA and proxy settings for the dial (the environment by default).
  net::WsDialOptions dial{};
};

// One frame handed to the inbound routing, on the session's task, while the
// frame lock is held shared.
struct OnlineWSFrame {
  std::string_view data;
  bool binary = false;
  const std::string& attempt;       // the session's attempt identifier
  const WSConnectionPtr& conn;      // the connection the frame came on
  bool& contactSnapshotSeen;        // per connection, false at its start
};

// What the realtime socket needs of the rest of the program. Every hook is
// optional; an absent one does nothing (or, for the getters, gives nothing).
struct OnlineWSHooks {
  // The bearer token, empty while signed out (may refresh over the network).
  std::function<std::string()> accessToken;
  // The session generation.
  std::function<std::uint64_t()> authGeneration;
  // A front-end event with one payload.
  std::function<void(std::string_view name, json::Value payload)> emit;
  // The configured realtime socket URL and the chat-service base URL.
  std::function<std::string()> realtimeURL;
  std::function<std::string()> chatBaseURL;
  // Adds the client's identity query parameters to a socket URL.
  std::function<std::string(std::string_view url)> clientWebSocketURL;
  // The rejoin pass of a new connection: calls `send` for the key
  // ("guild:channel") of each joined channel not yet joined on `conn`;
  // `send` writes its JOIN_CHANNEL and says whether it went out.
  std::function<void(const WSConnectionPtr& conn, const std::function<bool(std::string_view key)>& send)>
      rejoinChannels;
  // The operations that restore the user's voice state, in order.
  std::function<std::vector<json::Value>()> voiceReplayOps;
  // After authentication (re-emits the cached unread counts).
  std::function<void()> afterAuthenticated;
  // After authentication: tell the voice state the socket is up (it emits
  // "realtime:connected"); when absent that event is emitted directly.
  std::function<void()> markRealtimeConnected;
  // After a failed read of the current connection: empty the guild voice
  // cache, then tell the voice state the socket dropped. When the second is
  // absent "realtime:disconnected" is emitted directly.
  std::function<void(std::string_view reason)> clearGuildVoiceState;
  std::function<void(std::string_view reason)> markRealtimeDisconnected;
  // The inbound routing of one frame.
  std::function<void(const OnlineWSFrame&)> route;
  // Called before each read: waits while the page is behind with the
  // events it has, until `stop` holds. A page that falls behind so slows
  // the reading of frames instead of queueing their events without bound.
  std::function<void(const std::function<bool()>& stop)> waitForPage;
  // Starts a background task owned by the program; false when it is
  // shutting down (the task is not started).
  std::function<bool(std::string name, std::function<void(const Context&)> fn)> spawn;
};

// Labels and texts of one sender of the write path.
struct OnlineWSSendLabels {
  std::string_view noSocket;     // source label when no connection is current
  std::string_view writeFailed;  // source label after a failed write
  std::string_view unavailable;  // result when still no connection after waiting
};

// How a write sequence went, for the sender's own log lines.
struct OnlineWSSendResult {
  std::string error;        // empty on success
  bool retried = false;     // a second write was attempted
  bool sameConn = false;    // the retry went to the connection that failed
  bool fatal = false;       // the first failure ended its connection
  Error firstError;
};

class OnlineRealtime {
 public:
  OnlineRealtime(OnlineWSHooks hooks, Clock& clock, OnlineWSTimings timings = {}, net::WsDialOptions dialBase = {});
  OnlineRealtime(const OnlineRealtime&) = delete;
  OnlineRealtime& operator=(const OnlineRealtime&) = delete;

  // --- slot -------------------------------------------------------------
  WSConnectionPtr getOnlineWS();
  void setOnlineWS(WSConnectionPtr conn, std::source_location caller = std::source_location::current());
  // Empties the slot when it holds `conn` (or whatever it holds, for null);
  // true when it did. Never closes anything.
  bool clearOnlineWS(const WSConnectionPtr& conn, std::source_location caller = std::source_location::current());
  void setOnlineWSConnecting(bool value);
  bool isOnlineWSConnecting();
  // Asks for a connection; starts a session task unless signed out, a dial
  // is in progress or a connection is current. Never blocks on the network.
  void startOnlineWSConnect(std::string_view source, std::source_location caller = std::source_location::current());
  // Replaces the connection after a wake, network change or unlock; runs at
  // most once per recoveryMinInterval.
  void restartOnlineWSForRecovery(std::string_view reason);
  // The realtime part of the session teardown: takes the connection out of
  // the slot and closes it, clears the dial flag, and waits until the frame
  // being dispatched has been handled (skipped, with a log line, when called
  // from inside a frame handler, where waiting would deadlock).
  void stopOnlineWSForTeardown();
  // True on the session task while it dispatches a frame.
  static bool inFrameHandler();
  // The frame lock (see the rules above): the teardown's barrier takes it
  // exclusively; tests hold it as a frame's dispatch would.
  std::shared_mutex& frameLock() { return frameMu_; }

  // --- session ------------------------------------------------------------
  // Runs one realtime session until it ends; the result text says why.
  // `ctx` ending (the program quits) closes the connection.
  std::string ConnectToWS(const Context& ctx = Context());

  // --- write path ---------------------------------------------------------
  // The current connection, waiting up to `wait` for one to be installed.
  WSConnectionPtr waitOnlineWS(Duration wait);
  void rotateOnlineWSOnFatalWrite(const WSConnectionPtr& conn, std::string_view source, const Error& err);
  // The whole write sequence: find or await a connection, write, and after
  // a failure retire a dead connection, await a new one and write once more.
  OnlineWSSendResult sendOnlineWSFrame(const json::Value& frame, const OnlineWSSendLabels& labels);

  const OnlineWSTimings& timings() const { return timings_; }
  Clock& clock() const { return clock_; }

 private:
  struct Session;
  void emit(std::string_view name, json::Value payload);
  std::string accessToken();
  std::uint64_t generation();
  bool beginConnecting(std::uint64_t owner, WSConnectionPtr& current);
  void endConnecting(std::uint64_t owner);
  WSConnectionPtr installConnection(const WSConnectionPtr& conn, std::uint64_t owner,
                                    std::source_location caller = std::source_location::current());
  void heartbeat(const Context& ctx, WSConnectionPtr conn, std::string attempt);

  OnlineWSHooks hooks_;
  Clock& clock_;
  OnlineWSTimings timings_;
  net::WsDialOptions dialBase_;
  std::atomic<std::uint64_t> ownerSeq_{0};

  std::mutex mu_;                    // the slot lock
  WSConnectionPtr onlineWS_;         // mu_
  bool onlineWSConnecting_ = false;  // mu_
  std::uint64_t connectingOwner_ = 0;  // mu_: the session that set the flag
  std::shared_mutex frameMu_;        // the frame lock
  std::mutex recoveryMu_;
  Duration lastRecoveryRestart_{};   // recoveryMu_; monotonic reading, zero = never
};

// True when a failed write means the connection is dead.
bool isOnlineWSFatalWriteError(const Error& err);

// The dial candidates of a session: the configured socket URL, then the one
// derived from the chat-service base (ws/wss, path "/online/ws", no query or
// fragment); blanks and repeats left out.
std::vector<std::string> onlineWSURLCandidates(std::string_view configured, std::string_view chatBase);

// The "ts" text of the realtime frames: UTC, RFC 3339 with "Z" and up to nine
// fraction digits without trailing zeros.
std::string realtimeTimeText(WallTime t);

// A URL as the logs may show it: no user information, no fragment.
std::string safeSocketURLForLog(std::string_view raw);

// "file:line (function)" for the slot's log lines.
std::string callerPlace(const std::source_location& loc);

}  // namespace tv::app
