#pragma once
// Websocket client (ws:// and wss://). Blocking calls on the caller's thread;
// the network work runs on one shared I/O thread, each connection on its own
// strand, so a connection can be closed safely from any thread.
//
// Semantics follow the usual net.Conn-style deadlines:
//  - the read deadline is absolute and moves only when someone sets it (the
//    control callback typically does so on every protocol ping or pong); data
//    frames never move it. When it passes, the pending read fails with
//    "i/o timeout" and the connection is dropped.
//  - each write carries its own time limit; a write that times out drops the
//    connection (its frame may be half-sent, so the stream is unusable).
//  - certificates are always verified (system roots plus an optional extra CA
//    file), with SNI and a host-name check. There is no way to turn that off.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.h"
#include "internal/net/dial.h"
#include "internal/net/proxy.h"

namespace tv::net {

// Errors a caller can test for with Error::is. Their texts match what the
// callers' error classification looks for.
const Error& ws_timeout_error();     // "i/o timeout"
const Error& ws_closed_error();      // "use of closed network connection"
const Error& ws_close_sent_error();  // "websocket: close sent"

using WsHeaders = std::vector<std::pair<std::string, std::string>>;

struct WsDialOptions {
  // Extra request headers for the upgrade. Names or values holding CR, LF or
  // NUL are refused, as are the headers the handshake owns (Upgrade,
  // Connection, Sec-WebSocket-*); Host may be given to override the default.
  WsHeaders headers;
  // Offered in Sec-WebSocket-Protocol when not empty.
  std::string subprotocol;
  // Limit for the whole dial: name lookup, TCP connect, proxy tunnel, TLS
  // and upgrade.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(45)};
  // Largest message a read accepts; a bigger one fails the read.
  std::size_t read_message_max = 32u << 20;
  // PEM file of an additional trusted CA (tests); the system roots stay on.
  std::string extra_ca_file;
  // Proxy settings; unset means "read the process environment at dial time".
  // Only http:// proxies (CONNECT) can carry a websocket; any other proxy
  // scheme fails the dial rather than silently going direct.
  std::optional<ProxyEnvironment> proxy_env;
  // Opens the TCP connection (to the server, or to the proxy); unset: the
  // shared dial seam with no address policy.
  DialFunc dialer;
};

struct WsMessage {
  bool binary = false;
  std::string data;
};

enum class WsControlKind { ping, pong, close };

struct WsControl {
  WsControlKind kind;
  std::string_view payload;  // application data, or the close reason text
  int close_code = 0;        // close frames only; 1005 when the frame had none
};

// The peer's close frame, when a read failed because of one.
struct WsCloseStatus {
  int code = 0;
  std::string reason;
};

class WsConn;

struct WsDialResult {
  std::shared_ptr<WsConn> conn;  // set on success
  Error err;                     // set on failure
  // The HTTP status of the server's answer to the upgrade request when the
  // server answered but did not switch protocols (0 when it never answered).
  int http_status = 0;
  WsHeaders response_headers;  // of that answer, or of the 101 on success
};

// Dials `url` (ws:// or wss://) and completes the websocket handshake.
// Blocks the calling thread for at most options.handshake_timeout. Must not
// be called from a control callback.
WsDialResult ws_dial(std::string_view url, const WsDialOptions& options = {});
// The same, ended early when `ctx` is done: the name lookup, the TCP connect,
// the proxy tunnel, the TLS handshake and the upgrade all stop at once (the
// socket is closed under them), and the error is the context's.
WsDialResult ws_dial(const Context& ctx, std::string_view url, const WsDialOptions& options = {});

class WsConn {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs on the I/O thread while a read is in progress, once per control
  // frame, before the library's own answer (a pong for a ping, the closing
  // frame for a close) is sent. It must not block; it may call
  // set_read_deadline, drop and close_async, nothing that waits.
  using ControlHandler = std::function<void(const WsControl&)>;

  ~WsConn();
  WsConn(const WsConn&) = delete;
  WsConn& operator=(const WsConn&) = delete;

  // Reads one whole data message (text or binary). One reader at a time.
  // On a close frame from the peer the error is "websocket: close <code>..."
  // and peer_close() tells the code and text.
  Error read(WsMessage& out);
  std::optional<WsCloseStatus> peer_close() const;

  // Absolute read deadline; nullopt removes it. Applies to the read in
  // progress and to later reads. Safe from any thread and from the control
  // handler.
  void set_read_deadline(std::optional<Clock::time_point> deadline);

  // Writes one text message, waiting at most `timeout` for it to reach the
  // socket. Concurrent writers are served one at a time, in lock order.
  Error write_text(std::string_view data, std::chrono::milliseconds timeout);

  void set_control_handler(ControlHandler handler);

  // Sends a close frame with `code` and `reason`, then waits at most
  // `timeout` for the peer's closing frame before dropping the TCP connection.
  // A read in progress ends with the peer's close (or a closed-connection
  // error). Must not be called from the control handler (use close_async).
  Error close(int code, std::string_view reason, std::chrono::milliseconds timeout);
  // The same without waiting for the outcome.
  void close_async(int code, std::string reason, std::chrono::milliseconds timeout);

  // Closes the TCP connection at once, without a close frame. Safe from any
  // thread and from the control handler; a read or write in progress fails
  // with "use of closed network connection". Idempotent.
  void drop();

  // False once the connection was dropped, timed out, failed or closed.
  bool is_open() const;

  // The negotiated subprotocol (empty when none).
  const std::string& subprotocol() const;
  // "ip:port" of both ends of the TCP connection (the proxy when tunnelled).
  const std::string& local_address() const;
  const std::string& remote_address() const;

  struct Core;  // implementation detail
  explicit WsConn(std::shared_ptr<Core> core);

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tv::net
