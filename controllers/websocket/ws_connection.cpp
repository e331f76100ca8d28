/*
 * Implements the connection wrapper. NewWSConnection builds it with a fresh random identifier,
 * sets the read deadline and routes the socket's control frames to onControl. onControl moves the
 * deadline on pings and pongs and hands close frames to the stored hook. Every write ends in
 * writeTextLocked under Mutex; the public entry points differ only in whether they take that lock
 * themselves.
 */
#include "controllers/websocket/ws_connection.h"

#include <utility>

#include "internal/encoding/uuid.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::websocket {

WSConnection::WSConnection(std::string id, std::shared_ptr<net::WsConn> conn, WSTimings timings)
    : Id(std::move(id)), Conn(std::move(conn)), timings_(timings) {}

std::shared_ptr<WSConnection> NewWSConnection(std::shared_ptr<net::WsConn> conn, const WSTimings& timings) {
  auto c = std::make_shared<WSConnection>(encoding::new_uuid_v4(), std::move(conn), timings);
  // With no socket the wrapper is still returned, with no deadline and no hook, and its writes
  // then fail with kNilConnError.
  if (c->Conn) {
    c->extendReadDeadline();
    // The hook lives inside the socket, which the wrapper owns: a weak
    // reference keeps the two from owning each other.
    std::weak_ptr<WSConnection> weak = c;
    c->Conn->set_control_handler([weak](const net::WsControl& ctl) {
      // Once the wrapper is gone the lock yields nothing and the control frame is dropped here.
      if (auto self = weak.lock()) self->onControl(ctl);
    });
  }
  return c;
}

void WSConnection::extendReadDeadline() {
  Conn->set_read_deadline(net::WsConn::Clock::now() + timings_.readDeadline);
}

void WSConnection::onControl(const net::WsControl& c) {
  switch (c.kind) {
    case net::WsControlKind::pong:
      text::log_printf("[online-ws] pong received conn_id=%s app_data_len=%d", Id, c.payload.size());
      extendReadDeadline();
      return;
    case net::WsControlKind::ping:
      // The client writes the pong with the same data right after this hook.
      text::log_printf("[online-ws] ping received conn_id=%s app_data_len=%d", Id, c.payload.size());
      extendReadDeadline();
      return;
    case net::WsControlKind::close: {
      // The hook is copied under closeHandlerMu_ and called after the lock is released, so a hook
      // that calls SetCloseHandler does not block on the same non-recursive mutex.
      CloseHandler h;
      {
        std::lock_guard lock(closeHandlerMu_);
        h = closeHandler_;
      }
      if (h) h(c.close_code, c.payload);
      return;
    }
  }
}

void WSConnection::SetCloseHandler(CloseHandler handler) {
  std::lock_guard lock(closeHandlerMu_);
  closeHandler_ = std::move(handler);
}

Error WSConnection::EnqueueMessage(const json::Value& v) {
  std::unique_lock lock(Mutex);
  return writeLocked(v);
}

Error WSConnection::EnqueueMessageLocked(const json::Value& v, const std::unique_lock<std::mutex>& held) {
  // Only a lock that is on this connection's Mutex and currently owned is accepted; otherwise
  // nothing is written and the fixed error comes back.
  if (held.mutex() != &Mutex || !held.owns_lock()) return Error("websocket: write lock not held");
  return writeLocked(v);
}

Error WSConnection::EnqueueText(std::string_view frame) {
  std::unique_lock lock(Mutex);
  return writeTextLocked(frame);
}

Error WSConnection::writeLocked(const json::Value& v) {
  if (!Conn) return Error(std::string(kNilConnError));
  std::string frame;
  // An encoding failure returns before anything reaches the socket.
  if (Error e = json::encode(v, frame)) return e;
  frame.push_back('\n');
  return writeTextLocked(frame);
}

Error WSConnection::writeTextLocked(std::string_view frame) {
  if (!Conn) return Error(std::string(kNilConnError));
  // Each write carries its own limit, so no deadline lingers for later writes.
  return Conn->write_text(frame, timings_.frameWriteDeadline);
}

void WSConnection::Close() {
  // With no socket this does nothing, which is why Close on a socketless wrapper is harmless.
  if (Conn) Conn->drop();
}

}  // namespace tv::websocket
