#pragma once
// The meeting chat: the socket of the meeting whose chat is open, its
// reader's cancel function and every received frame per meeting. Its
// connect and disconnect operations fill these fields; the session teardown
// stops them (stopSession) with the other transports.
//
// `meetingChatMu` guards the four fields; it is taken alone and never held
// across a network call, a socket close or a wait.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/area.h"

namespace tv::app {

class MeetingChat final : public Area {
 public:
  using Area::Area;
  std::string_view name() const override { return "meeting chat"; }

  // The teardown's step: under the lock the socket and the cancel function
  // are taken out, the meeting emptied and the history replaced by an empty
  // one; after it the cancel function is called and the socket closed.
  void stopSession();

  std::mutex meetingChatMu;
  std::shared_ptr<websocket::WSConnection> meetingChatWS;  // meetingChatMu
  std::function<void()> meetingChatCancel;                 // meetingChatMu: the reader's
  std::string meetingChatMeeting;                          // meetingChatMu: empty when none
  // Meeting ID to its received frames, in arrival order; absent until the
  // first connect.
  std::unique_ptr<std::map<std::string, std::vector<std::string>>> meetingChatHistory;  // meetingChatMu
};

}  // namespace tv::app
