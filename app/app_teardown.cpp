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
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/dm_images/dm_images_area.h"
#include "app/employee/employee_access.h"
#include "app/meeting_chat/meeting_chat.h"
#include "app/notifications/notifications.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

void App::stopUserSessionConnections(std::string_view reason) {
  employeeAccess().StopEmployeeEvents();

  // Slot emptied and the socket closed at once, the dial flag cleared, then
  // the barrier for the frame in hand.
  onlineRealtime_->stopOnlineWSForTeardown();

  // The notification cable: both cancel functions, then its live connection.
  notifications_->stopSession();

  meetingChat_->stopSession();

  text::log_printf("session transports stopped reason=%s", text::trim(reason));
}

void App::resetUserSessionCaches(std::string_view reason) {
  dmImages_->clearNativeImageDownloads();
  notifications_->resetDMNotificationSnapshot();
  // The areas, in their order; the last, notifications, empties its names
  // and resets the engine after the others.
  areas_.resetSession();
  text::log_printf("user session caches reset reason=%s", text::trim(reason));

  if (OnlineRealtime::inFrameHandler()) {
    // The frame in hand may still write into what was just emptied: empty it
    // again once that frame is done, unless a newer session began by then.
    const std::uint64_t generation = session_->currentAuthGeneration();
    std::string why(reason);
    spawnTask("session-caches-after-frame", [this, generation, why](const Context&) {
      { std::unique_lock barrier(onlineRealtime_->frameLock()); }
      if (session_->currentAuthGeneration() == generation) resetUserSessionCaches(why);
    });
  }
}

}  // namespace tv::app
