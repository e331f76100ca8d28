// The end of a signed-in session: nothing of the previous user may survive
// in the process. First every per-user transport stops (employee event
// stream, realtime socket, notification cable, meeting chat socket), then
// every per-user cache is emptied. Each step takes and releases its own
// lock, no two at once, and every step is safe to repeat on an already empty
// state, so a teardown may run twice in a row.
//
// The realtime step waits for the frame being dispatched (the frame lock,
// taken exclusively as a barrier) so that no handler of the old session still
// writes into the caches once they are emptied. A teardown started from
// inside a frame handler cannot wait for its own frame: it stops and empties
// everything at once, and a task empties the caches once more after that
// frame is done, unless a newer session has begun by then.
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "app/app.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

void App::stopUserSessionConnections(std::string_view reason) {
  StopEmployeeEvents();

  // Slot emptied and the socket closed at once, the dial flag cleared, then
  // the barrier for the frame in hand.
  onlineRealtime_->stopOnlineWSForTeardown();

  // The notification cable: its cancel functions are taken out under the
  // general lock and called after it is released (they may need it).
  std::function<void()> cancelSend;
  std::function<void()> cancelListen;
  {
    std::lock_guard lock(mu);
    cancelSend = std::exchange(cancelWS, nullptr);
    cancelListen = std::exchange(notificationCancelWS, nullptr);
    notificationSessionID.clear();
  }
  if (cancelSend) cancelSend();
  if (cancelListen) cancelListen();
  closeNotificationConn();

  std::shared_ptr<websocket::WSConnection> meetingSocket;
  std::function<void()> meetingCancel;
  {
    std::lock_guard lock(meetingChatMu);
    meetingSocket = std::exchange(meetingChatWS, nullptr);
    meetingCancel = std::exchange(meetingChatCancel, nullptr);
    meetingChatMeeting.clear();
    meetingChatHistory = std::make_unique<std::map<std::string, std::vector<std::string>>>();
  }
  if (meetingCancel) meetingCancel();
  if (meetingSocket) meetingSocket->Close();

  text::log_printf("session transports stopped reason=%s", text::trim(reason));
}

void App::resetUserSessionCaches(std::string_view reason) {
  clearNativeImageDownloads();
  resetDMNotificationSnapshot();
  // The areas, in their order.
  areas_.resetSession();
  {
    std::unique_lock lock(notificationMetaMu);
    notificationGuildNames.clear();
    notificationChannelNames.clear();
    notificationGuildUsers.clear();
  }
  if (notificationSvc) notificationSvc->ResetSession();
  text::log_printf("user session caches reset reason=%s", text::trim(reason));

  if (OnlineRealtime::inFrameHandler()) {
    // The frame in hand may still write into what was just emptied: empty it
    // again once that frame is done, unless a newer session began by then.
    const std::uint64_t generation = currentAuthGeneration();
    std::string why(reason);
    spawnTask("session-caches-after-frame", [this, generation, why](const Context&) {
      { std::unique_lock barrier(onlineRealtime_->frameLock()); }
      if (currentAuthGeneration() == generation) resetUserSessionCaches(why);
    });
  }
}

}  // namespace tv::app
