// App's events to the front end: the direct-message image hook, then the
// account-ID rewrite and delivery through the desktop (app/event_emission.h).
#include <optional>
#include <string>

#include "app/app.h"
#include "app/event_emission.h"
#include "platform/desktop.h"

namespace tv::app {

void App::emitEvent(std::string_view name, std::vector<json::Value> payload) {
  EventDelivery deliver;
  if (platform::Desktop* d = app) {
    deliver = [d](std::string n, std::optional<std::string> json) {
      d->events().emit_event(std::move(n), std::move(json));
    };
  }
  emitFrontendEvent(
      name, payload, [this](std::string_view n, const std::vector<json::Value>& p) { nativeDMImageMutation(n, p); },
      deliver);
}

}  // namespace tv::app
