#pragma once
// The notification cable: the base API's notification stream, an ActionCable
// channel over a websocket. The front end opens its long-lived connection
// after sign-in; mark commands travel on it once it is live, else on a
// transient connection of their own, as do the two queries of the
// transaction channel. Every frame reaches the front end as its raw text.
//
// Lifetimes:
//  - every dial runs on the program's context: the session teardown
//    interrupts none, quitting ends them all;
//  - each connection's context derives from the program's, and each
//    connection is dropped when the program's context ends, so quitting also
//    ends a blocked read or a command stuck in a write;
//  - each task records the session generation before it takes the token;
//    after each read a task whose generation moved drops the frame and ends,
//    so nothing of a previous user reaches the front end;
//  - the long-lived connection is published only while its attempt is the
//    newest (checked under the cable lock), and a lost connection is opened
//    again after kCableReconnectDelay while the attempt is still the newest
//    and the session holds a token.
#include <chrono>
#include <string>
#include <string_view>

#include "internal/net/ws_client.h"

namespace tv::app {

struct NotificationCableOptions {
  // The cable's endpoint before its query parameters; the compiled-in base
  // websocket endpoint when empty (tests point it at a loopback server).
  std::string url{};
  // Extra CA and proxy settings for the dial (the environment by default);
  // the subprotocol, headers and handshake limit are the cable's own.
  net::WsDialOptions dial{};
};

// The lane of the cable's bound operations that may refresh the token or
// write on the live connection without a deadline: a stuck peer fills only
// this lane.
inline constexpr std::string_view kCableLane = "cable";
// The pause before a lost long-lived connection is opened again.
inline constexpr std::chrono::milliseconds kCableReconnectDelay{1500};
// The limit of a whole dial (TCP, TLS and the upgrade).
inline constexpr std::chrono::seconds kCableHandshakeTimeout{45};

}  // namespace tv::app
