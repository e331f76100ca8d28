// The realtime socket slot: the current connection, the dial in progress and
// the recovery restarts.
#include <mutex>

#include "app/app.h"
#include "internal/text/log.h"

namespace tv::app {

void App::startOnlineWSConnect(std::string_view source) {
  // Dialling the realtime socket arrives with the realtime session; until
  // then a request is only logged.
  text::log_printf("[online-ws] connect requested source=%s", source);
}

std::shared_ptr<websocket::WSConnection> App::getOnlineWS() {
  std::lock_guard lock(mu);
  return onlineWS;
}

bool App::isOnlineWSConnecting() {
  std::lock_guard lock(mu);
  return onlineWSConnecting;
}

void App::restartOnlineWSForRecovery(std::string_view reason) {
  text::log_printf("[online-ws] recovery restart requested reason=%s", reason);
}

}  // namespace tv::app
