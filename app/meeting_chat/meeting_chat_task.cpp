// The meeting chat's connection task: dial, install, authenticate, read;
// after any failure a pause, then the next dial; until its context ends.
#include <bit>
#include <cstddef>
#include <string>
#include <utility>

#include "app/meeting_chat/meeting_chat.h"
#include "controllers/websocket/ws_connection.h"
#include "internal/text/format.h"
#include "internal/text/log.h"

namespace tv::app {

void MeetingChat::run(const Context& ctx, const Task& task) {
  text::log_print("meeting chat url: " + task.url);
  while (!ctx.done()) {
    if (!attempt(ctx, task)) return;
    if (!services().clock.sleep(options_.timings.reconnectPause, ctx)) return;
  }
}

bool MeetingChat::attempt(const Context& ctx, const Task& task) {
  setDialling(task, true);
  std::string token = services().accessToken();
  if (token.empty()) {
    setDialling(task, false);
    text::log_print("meeting chat missing access token");
    return true;
  }
  net::WsDialOptions dial = options_.dial;
  dial.headers = {{"Authorization", "Bearer " + token}};
  dial.subprotocol.clear();
  dial.handshake_timeout = options_.timings.handshakeTimeout;
  net::WsDialResult r = net::ws_dial(ctx, task.url, dial);
  if (!r.conn) {
    setDialling(task, false);
    text::log_print("meeting chat dial error: " + r.err.message());
    return true;
  }
  const std::shared_ptr<websocket::WSConnection> conn =
      websocket::NewWSConnection(std::move(r.conn), options_.timings.connection);
  // The end of the task ends a read in progress.
  Context::Subscription closeOnEnd = ctx.on_done([conn] { conn->Close(); });
  {
    // No send may go out before the auth frame: the write lock is held from
    // the moment the socket is visible in the slot.
    std::unique_lock writeHold(conn->Mutex);
    if (!installIfCurrent(task, conn)) {
      writeHold.unlock();
      conn->Close();
      return false;
    }
    if (Error err = conn->EnqueueMessageLocked(meeting_chat::auth_frame(token), writeHold)) {
      text::log_print("meeting chat auth failed: " + err.message());
    }
  }
  token.clear();
  while (!ctx.done()) {
    net::WsMessage msg;
    if (Error err = conn->Conn->read(msg)) {
      text::log_print("meeting chat read error: " + err.message());
      break;
    }
    receive(task, std::move(msg.data));
  }
  conn->Close();
  return true;
}

bool MeetingChat::installIfCurrent(const Task& task, const std::shared_ptr<websocket::WSConnection>& conn) {
  std::lock_guard lock(meetingChatMu);
  // A task retired while its dial finished must not put its meeting's socket
  // over the current one's.
  if (meetingChatTask != task.id || services().sessionGeneration() != task.generation) return false;
  meetingChatWS = conn;
  meetingChatWSMeeting = task.meeting;
  dialling_ = false;
  return true;
}

void MeetingChat::setDialling(const Task& task, bool dialling) {
  std::lock_guard lock(meetingChatMu);
  if (meetingChatTask == task.id) dialling_ = dialling;
}

void MeetingChat::receive(const Task& task, std::string frame) {
  std::string dropLine;
  {
    std::lock_guard lock(meetingChatMu);
    // A frame read as the session or the meeting changed belongs to neither
    // the new session nor the meeting now open.
    if (!meetingChatHistory || meetingChatMeeting != task.meeting ||
        services().sessionGeneration() != task.generation) {
      return;
    }
    Frames& kept = (*meetingChatHistory)[task.meeting];
    kept.frames.push_back(frame);
    kept.bytes += frame.size();
    // The oldest frames go first; the newest always stays.
    const MeetingChatHistoryLimits& limits = options_.history;
    const std::size_t droppedBefore = kept.dropped;
    while (kept.frames.size() > 1 && (kept.frames.size() > limits.frames || kept.bytes > limits.bytes)) {
      kept.bytes -= kept.frames.front().size();
      kept.frames.pop_front();
      ++kept.dropped;
    }
    // A flood logs a line each time the count of dropped frames passes a
    // power of two, not one line a frame.
    if (std::bit_width(kept.dropped) != std::bit_width(droppedBefore)) {
      dropLine = text::sprintf(
          "meeting chat history full: oldest frames dropped meeting=%s dropped=%d kept=%d bytes=%d", task.meeting,
          kept.dropped, kept.frames.size(), kept.bytes);
    }
  }
  if (!dropLine.empty()) text::log_print(dropLine);
  json::Value payload = json::Value::object({{"meeting_id", task.meeting}, {"payload", std::move(frame)}});
  services().emitter.emit("meeting_chat_message", payload);
}

}  // namespace tv::app
