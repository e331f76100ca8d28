#pragma once
// The meeting chat socket's settings and the history's bounds; tests shorten
// the waits, narrow the bounds and trust the loopback server's CA.
#include <chrono>
#include <cstddef>

#include "controllers/websocket/ws_connection.h"
#include "internal/core/clock.h"
#include "internal/net/ws_client.h"

namespace tv::app {

struct MeetingChatTimings {
  // Between an attempt that ended (no token, a failed dial, a lost socket)
  // and the next.
  Duration reconnectPause = std::chrono::seconds(2);
  // How long a send waits for the socket of the connect it started.
  Duration sendConnectWait = std::chrono::milliseconds(400);
  // The dial's limit: lookup, connect, TLS and upgrade.
  std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(45);
  websocket::WSTimings connection{};
};

// How much of a meeting's chat the history keeps: its latest frames, within
// both bounds. Messages may carry files as data URLs, and one frame may be as
// large as a read allows (32 MiB), so the byte bound holds a few of those.
struct MeetingChatHistoryLimits {
  std::size_t frames = 10000;
  std::size_t bytes = std::size_t{64} << 20;
};

struct MeetingChatOptions {
  MeetingChatTimings timings{};
  MeetingChatHistoryLimits history{};
  // Extra CA and proxy settings of the dial (the environment's by default);
  // its headers and handshake limit are the meeting chat's own.
  net::WsDialOptions dial{};
};

}  // namespace tv::app
