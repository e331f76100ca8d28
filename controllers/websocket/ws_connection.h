#pragma once
// One open websocket connection as the program's sockets use it: an
// identifier for the logs, a read deadline that only protocol pings and pongs
// move (so a silent peer is noticed even while it sends data frames), and
// JSON frames written one at a time under the connection's own lock.
//
// Identity of a connection is the identity of the wrapper: holders keep a
// shared_ptr and compare pointers to learn whether "their" connection is
// still the current one.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/net/ws_client.h"

namespace tv::websocket {

// Every time limit of a connection; tests shorten them.
struct WSTimings {
  // Set at creation and again on every protocol ping or pong received.
  std::chrono::milliseconds readDeadline{std::chrono::seconds(90)};
  // Limit for each JSON frame written by EnqueueMessage.
  std::chrono::milliseconds frameWriteDeadline{std::chrono::seconds(15)};
};

// The text a write fails with when the wrapper holds no socket.
inline constexpr std::string_view kNilConnError = "nil *Conn founc";

class WSConnection {
 public:
  // Called on the connection's I/O thread when the peer's close frame
  // arrives, before the client answers it with a close frame carrying the
  // same code. Must not block.
  using CloseHandler = std::function<void(int code, std::string_view text)>;

  WSConnection(std::string id, std::shared_ptr<net::WsConn> conn, WSTimings timings);
  WSConnection(const WSConnection&) = delete;
  WSConnection& operator=(const WSConnection&) = delete;

  // A random version-4 UUID in its canonical form; for logs only.
  const std::string Id;
  // The open socket; may be absent, in which case every write fails.
  const std::shared_ptr<net::WsConn> Conn;
  // Held for the whole of each write. Holders of the lock (see
  // EnqueueMessageLocked) keep every other writer waiting.
  std::mutex Mutex;

  // Writes `v` as one JSON text frame (the JSON text and a line feed) and
  // waits for it to reach the socket, at most frameWriteDeadline. Nothing is
  // queued. Safe from any number of threads; frames never interleave.
  Error EnqueueMessage(const json::Value& v);
  // The same for a caller that already holds Mutex.
  Error EnqueueMessageLocked(const json::Value& v, const std::unique_lock<std::mutex>& held);
  // Writes an already encoded frame as it is (the caller adds the line feed).
  Error EnqueueText(std::string_view frame);

  // True when a socket is present; does not probe the network.
  bool IsAlive() const { return Conn != nullptr; }
  // Closes the network connection at once, without a close frame. Reads and
  // writes in progress fail. Safe from any thread; idempotent.
  void Close();

  // Replaces the close-frame hook (the client's answer still follows it).
  void SetCloseHandler(CloseHandler handler);

  const WSTimings& timings() const { return timings_; }

 private:
  friend std::shared_ptr<WSConnection> NewWSConnection(std::shared_ptr<net::WsConn>, const WSTimings&);
  void onControl(const net::WsControl& c);
  void extendReadDeadline();
  Error writeLocked(const json::Value& v);
  Error writeTextLocked(std::string_view frame);

  WSTimings timings_;
  std::mutex closeHandlerMu_;
  CloseHandler closeHandler_;  // closeHandlerMu_
};

// Wraps an open connection: makes the identifier, sets the read deadline to
// now + readDeadline and installs the control hook that logs each protocol
// ping and pong and moves the deadline. The client itself answers every ping
// with a pong carrying the same data; when that answer cannot be written,
// the read in progress fails with the write's error.
std::shared_ptr<WSConnection> NewWSConnection(std::shared_ptr<net::WsConn> conn, const WSTimings& timings = {});

}  // namespace tv::websocket
