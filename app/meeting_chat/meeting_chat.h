#pragma once
// The meeting chat: the socket of the meeting whose chat is open, its
// connection task's cancel function and every received frame per meeting.
// The front end connects when a meeting view opens, reads the history,
// listens to "meeting_chat_message" and disconnects when the view closes;
// the session teardown stops it (stopSession) with the other transports.
//
// One connection task per connect: it dials the room service, installs its
// socket, authenticates, stores and forwards every frame as text, and after
// any failure pauses and dials again, until a disconnect, a newer connect,
// the teardown or the program's shutdown ends it (each ends the dial, the
// pause and the read at once). Only the current task installs a socket; a
// retired one closes what it dialled, and a connect empties the slot of the
// retired task's socket. A send that finds no socket while the current task
// dials waits for that dial rather than starting another. Frames are kept
// only while the session the task began in and its meeting are still
// current: the meeting's latest ones within the history's bounds, and only
// the current meeting's once another meeting's chat connects.
//
// `meetingChatMu` guards the fields below; it is taken alone (the session
// generation is read under it) and never held across a dial, a read, a
// write, a socket close or a wait.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/meeting_chat/meeting_chat_options.h"
#include "app/shared/area.h"
#include "controllers/meeting_chat/send_message.h"

namespace tv::app {

class MeetingChat final : public Area {
 public:
  MeetingChat(const AreaServices& services, MeetingChatOptions options);
  std::string_view name() const override { return "meeting chat"; }
  void addOperations(platform::Bindings& bindings) override;

  // --- bound -------------------------------------------------------------------
  // Makes the meeting current and starts its connection task, retiring the
  // previous one; "" once started (before anything is dialled), else why not.
  std::string ConnectToMeetingChat(std::string_view meetingID);
  // For the current meeting (or an empty ID): back to idle, the socket closed
  // and the meeting's history deleted. Another meeting's ID changes nothing.
  void DisconnectMeetingChat(std::string_view meetingID);
  // Writes the message on the current meeting's socket; "" when written.
  std::string SendMeetingChatMessage(std::string_view meetingID, meeting_chat::SendMessage message);
  // The meeting's frames, oldest first; empty when there are none.
  std::vector<std::string> GetMeetingChatHistory(std::string_view meetingID);

  // The teardown's step: under the lock the socket and the cancel function
  // are taken out, the meeting emptied and the history replaced by an empty
  // one; after it the cancel function is called and the socket closed.
  void stopSession();

  std::mutex meetingChatMu;
  std::shared_ptr<websocket::WSConnection> meetingChatWS;  // meetingChatMu: the newest dial's
  std::string meetingChatWSMeeting;                        // meetingChatMu: the meeting meetingChatWS is for
  std::function<void()> meetingChatCancel;                 // meetingChatMu: the current task's
  std::uint64_t meetingChatTask = 0;                       // meetingChatMu: the current task, 0 when none
  std::string meetingChatMeeting;                          // meetingChatMu: empty when none
  // One meeting's latest received frames, oldest first.
  struct Frames {
    std::deque<std::string> frames;
    std::size_t bytes = 0;    // their total size
    std::size_t dropped = 0;  // the oldest ones dropped for the bounds so far
  };
  // Meeting ID to its frames; absent until the first connect.
  std::unique_ptr<std::map<std::string, Frames>> meetingChatHistory;  // meetingChatMu

 private:
  // What one connection task works for.
  struct Task {
    std::uint64_t id;
    std::string meeting;
    std::string url;
    std::uint64_t generation;  // the session's when the connect was made
  };
  // What a disconnect or the teardown takes out of the fields, to end after
  // the lock is released.
  struct Detached {
    std::function<void()> cancel;
    std::shared_ptr<websocket::WSConnection> socket;
  };
  Detached detachLocked();
  static void end(Detached d);

  // The connection task (meeting_chat_task.cpp).
  void run(const Context& ctx, const Task& task);
  // One dial and its reading; false when the task is no longer current.
  bool attempt(const Context& ctx, const Task& task);
  bool installIfCurrent(const Task& task, const std::shared_ptr<websocket::WSConnection>& conn);
  // Marks whether the task, when it is current, is between the start of an
  // attempt and the socket it installs (or the attempt's failure).
  void setDialling(const Task& task, bool dialling);
  void receive(const Task& task, std::string frame);
  // The slot's socket when it is `meetingID`'s, else null.
  std::shared_ptr<websocket::WSConnection> socketForLocked(std::string_view meetingID) const;

  const MeetingChatOptions options_;
  std::uint64_t lastTask_ = 0;  // meetingChatMu
  bool dialling_ = false;       // meetingChatMu: the current task dials (see setDialling)
};

}  // namespace tv::app
