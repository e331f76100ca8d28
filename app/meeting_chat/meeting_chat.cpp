#include "app/meeting_chat/meeting_chat.h"

#include <utility>

#include "app/binding/typed_binding.h"
#include "controllers/rows/service.h"
#include "controllers/webrtc/webrtc_rows.h"
#include "controllers/websocket/ws_connection.h"
#include "internal/json/record.h"
#include "internal/text/log.h"

namespace tv::app {

// A message that does not read refuses the call with the reader's text.
template <>
struct RecordCodec<meeting_chat::SendMessage> {
  static ArgRead read(const json::Value& v, meeting_chat::SendMessage& out) {
    if (Error err = json::from_value(v, out)) return ArgRead::refused(err.message());
    return ArgRead::ok();
  }
};

namespace {

// The lane of calls to the room service.
constexpr std::string_view kRoomServiceLane = webrtc::kRoomService.name;
// A send may wait for the socket of a dial in progress: it waits on a lane of
// its own, never holding a worker that room and TURN calls need.
constexpr std::string_view kMeetingChatSendLane = "meeting-chat";

constexpr BoundOperation<MeetingChat> kMeetingChatOperations[] = {
    bind<&MeetingChat::ConnectToMeetingChat>("ConnectToMeetingChat", kRoomServiceLane),
    bind<&MeetingChat::DisconnectMeetingChat>("DisconnectMeetingChat", platform::kLocalLane),
    bind<&MeetingChat::SendMeetingChatMessage>("SendMeetingChatMessage", kMeetingChatSendLane),
    bind<&MeetingChat::GetMeetingChatHistory>("GetMeetingChatHistory", platform::kLocalLane),
};

}  // namespace

MeetingChat::MeetingChat(const AreaServices& services, MeetingChatOptions options)
    : Area(services), options_(std::move(options)) {}

void MeetingChat::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kMeetingChatOperations, bindings);
}

std::string MeetingChat::ConnectToMeetingChat(std::string_view meetingID) {
  if (meetingID.empty()) return "meetingID is required";
  // Read first: a sign-out from here on leaves the task without a session.
  const std::uint64_t generation = services().sessionGeneration();
  if (services().accessToken().empty()) return "access token unavailable";
  meeting_chat::SocketURLResult socket =
      meeting_chat::socket_url(services().serviceBaseURL(rows::BaseURL::kRoomService), meetingID);
  if (socket.err) return socket.err.message();

  auto [ctx, cancel] = with_cancel(Context());
  Task task{0, std::string(meetingID), std::move(socket.url), generation};
  std::function<void()> retired;
  {
    std::lock_guard lock(meetingChatMu);
    retired = std::exchange(meetingChatCancel, cancel);
    task.id = ++lastTask_;
    meetingChatTask = task.id;
    meetingChatMeeting = task.meeting;
    // The slot's socket is the retired task's, which closes it as it ends: a
    // send waits for the new task's socket instead of writing on a dead one.
    meetingChatWS = nullptr;
    meetingChatWSMeeting.clear();
    dialling_ = true;
    if (!meetingChatHistory) meetingChatHistory = std::make_unique<std::map<std::string, Frames>>();
    // Meetings left without a disconnect keep no frames once another opens.
    std::erase_if(*meetingChatHistory, [&](const auto& entry) { return entry.first != task.meeting; });
  }
  if (retired) retired();
  const bool started = services().spawn("meeting-chat", [this, ctx, cancel, task](const Context& taskCtx) {
    // The program's shutdown ends the task as a disconnect does.
    Context::Subscription onQuit = taskCtx.on_done(cancel);
    run(ctx, task);
  });
  if (!started) {
    cancel();
    return "meeting chat not started: the program is shutting down";
  }
  return "";
}

MeetingChat::Detached MeetingChat::detachLocked() {
  Detached d{std::exchange(meetingChatCancel, nullptr), std::exchange(meetingChatWS, nullptr)};
  meetingChatWSMeeting.clear();
  meetingChatTask = 0;
  meetingChatMeeting.clear();
  dialling_ = false;
  return d;
}

void MeetingChat::end(Detached d) {
  if (d.cancel) d.cancel();
  if (d.socket) d.socket->Close();
}

void MeetingChat::DisconnectMeetingChat(std::string_view meetingID) {
  Detached detached;
  {
    std::lock_guard lock(meetingChatMu);
    if (!meetingID.empty() && meetingID != meetingChatMeeting) return;
    const std::string gone = meetingID.empty() ? meetingChatMeeting : std::string(meetingID);
    if (meetingChatHistory) meetingChatHistory->erase(gone);
    detached = detachLocked();
  }
  end(std::move(detached));
}

void MeetingChat::stopSession() {
  Detached detached;
  {
    std::lock_guard lock(meetingChatMu);
    detached = detachLocked();
    meetingChatHistory = std::make_unique<std::map<std::string, Frames>>();
  }
  end(std::move(detached));
}

std::shared_ptr<websocket::WSConnection> MeetingChat::socketForLocked(std::string_view meetingID) const {
  return meetingChatWSMeeting == meetingID ? meetingChatWS : nullptr;
}

std::string MeetingChat::SendMeetingChatMessage(std::string_view meetingID, meeting_chat::SendMessage message) {
  std::shared_ptr<websocket::WSConnection> conn;
  std::string current;
  bool dialling = false;
  {
    std::lock_guard lock(meetingChatMu);
    conn = socketForLocked(meetingID);
    current = meetingChatMeeting;
    dialling = dialling_;
  }
  if (meetingID.empty()) return "meetingID is required";
  if (meetingID != current) return "meeting chat not connected";
  // No socket of this meeting yet: give the dial in progress a moment, or,
  // when the task pauses after a failure, connect now and give that one a
  // moment. A new connect would retire a dial in progress and start from
  // zero, so on a slow link sends must not start one each.
  if (!conn) {
    if (!dialling) {
      services().spawn("meeting-chat-send-connect",
                       [this, id = std::string(meetingID)](const Context&) { (void)ConnectToMeetingChat(id); });
    }
    services().clock.sleep(options_.timings.sendConnectWait, services().context());
    std::lock_guard lock(meetingChatMu);
    conn = socketForLocked(meetingID);
  }
  if (!conn) return "meeting chat WS not connected";
  meeting_chat::fill_defaults(message, services().clock.wall());
  if (Error err = conn->EnqueueMessage(json::to_value(message))) return err.message();
  return "";
}

std::vector<std::string> MeetingChat::GetMeetingChatHistory(std::string_view meetingID) {
  std::lock_guard lock(meetingChatMu);
  if (!meetingChatHistory) return {};
  auto it = meetingChatHistory->find(std::string(meetingID));
  if (it == meetingChatHistory->end()) return {};
  return std::vector<std::string>(it->second.frames.begin(), it->second.frames.end());
}

}  // namespace tv::app
