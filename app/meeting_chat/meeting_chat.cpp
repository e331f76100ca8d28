#include "app/meeting_chat/meeting_chat.h"

#include <utility>

#include "controllers/websocket/ws_connection.h"

namespace tv::app {

void MeetingChat::stopSession() {
  std::shared_ptr<websocket::WSConnection> socket;
  std::function<void()> cancel;
  {
    std::lock_guard lock(meetingChatMu);
    socket = std::exchange(meetingChatWS, nullptr);
    cancel = std::exchange(meetingChatCancel, nullptr);
    meetingChatMeeting.clear();
    meetingChatHistory = std::make_unique<std::map<std::string, std::vector<std::string>>>();
  }
  if (cancel) cancel();
  if (socket) socket->Close();
}

}  // namespace tv::app
