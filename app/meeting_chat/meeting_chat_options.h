#pragma once
// The meeting chat socket's settings; tests shorten the waits and trust the
// loopback server's CA.
#include <chrono>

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

struct MeetingChatOptions {
  MeetingChatTimings timings{};
  // Extra CA and proxy settings of the dial (the environment's by default);
  // its headers and handshake limit are the meeting chat's own.
  net::WsDialOptions dial{};
};

}  // namespace tv::app
