// App's events to the front end go through its one emitter (app/shared/emitter.h).
#include <span>

#include "app/app.h"

namespace tv::app {

void App::emitEvent(std::string_view name, std::vector<json::Value> payload) {
  emitter_.emitValues(name, std::span<const json::Value>(payload));
}

}  // namespace tv::app
