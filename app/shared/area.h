#pragma once
// An area of the program: one part of the signed-in user's state (presence,
// voice, direct messages, ...) in an object of its own that owns its locks,
// with the operations and inbound-frame rules that work on it.
//
// App makes its areas once, in a fixed order, and keeps them until it is
// destroyed. That order is the order in which their rules join the inbound
// frame table (after the realtime socket's own rules,
// app/realtime/inbound_frames.h) and the order in which the session teardown
// resets them. A new area adds its own files and one line to the list in
// app/areas.cpp.
//
// Areas reach what they share only through AreaServices, never through
// App's fields.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shared/emitter.h"
#include "internal/core/clock.h"
#include "internal/core/context.h"
#include "internal/json/value.h"

namespace tv::net {
class Client;
}
namespace tv::websocket {
class WSConnection;
}
namespace tv::platform {
class Bindings;
}
namespace tv::rows {
enum class BaseURL : std::uint8_t;
enum class ClientKind : std::uint8_t;
}  // namespace tv::rows

namespace tv::app {

class FrameRoutes;
struct OutboundSendSteps;

// What App lends its areas. Every function is set; each may be called from
// any thread and takes no lock an area holds.
struct AreaServices {
  const Emitter& emitter;
  Clock& clock;
  // The bearer token, empty while signed out (may refresh over the network:
  // never from inside a frame handler).
  std::function<std::string()> accessToken;
  // The session generation and the signed-in user's account ID (0 when none).
  std::function<std::uint64_t()> sessionGeneration;
  std::function<std::int64_t()> signedInUserID;
  // The context of requests to remote services: ends when the program quits.
  std::function<Context()> context;
  // Starts a background task that the program's shutdown cancels and joins;
  // false when it is shutting down (the task is not started).
  std::function<bool(std::string name, std::function<void(const Context&)> fn)> spawn;
  // A service's base URL and the program's shared client of a kind
  // (controllers/rows/service.h); the client may be null in tests.
  std::function<std::string(rows::BaseURL)> serviceBaseURL;
  std::function<std::shared_ptr<net::Client>(rows::ClientKind)> client;
  // Writes a JSON object that carries a "type" on the realtime socket,
  // unchanged, through the raw sender (a connection is asked for and waited
  // on when none is open): "" on success, else the reason.
  std::function<std::string(const json::Value& frame)> sendRealtimeRaw;
  // The realtime socket: the open connection (null when none), a request
  // for one (`source` names why in the log), and the senders' write sequence
  // with its hooks (app/realtime/outbound_send.h): "" on success, else the text
  // of the failure.
  std::function<std::shared_ptr<websocket::WSConnection>()> realtimeConnection;
  std::function<void(std::string_view source)> connectRealtime;
  std::function<std::string(json::Value& frame, const OutboundSendSteps& steps)> sendRealtime;
  // The signed-in user's account ID as the session's sign-in check finds it:
  // the cached ID, or the profile fetched when the session holds only a
  // token, as after a restart (0 when none). May go to the network: never
  // from inside a frame handler. Left unset, calls take signedInUserID.
  std::function<std::int64_t()> loggedInUserID{};
};

class Area {
 public:
  explicit Area(const AreaServices& services) : services_(services) {}
  virtual ~Area() = default;
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  virtual std::string_view name() const = 0;
  // Adds the area's inbound-frame rules; none by default.
  virtual void addFrameRules(FrameRoutes&) {}
  // Registers the operations the front end calls on the area (under
  // "App.<name>"); none by default.
  virtual void addOperations(platform::Bindings&) {}
  // Forgets everything of the signed-in user. Takes only the area's own
  // locks, one at a time, and is safe to repeat.
  virtual void resetSession() {}

  const AreaServices& services() const { return services_; }

 private:
  const AreaServices& services_;
};

// The areas of one App, in their order.
class Areas {
 public:
  template <class A, class... Args>
  A& add(Args&&... args) {
    auto area = std::make_unique<A>(std::forward<Args>(args)...);
    A& ref = *area;
    list_.push_back(std::move(area));
    return ref;
  }
  void addFrameRules(FrameRoutes& routes) const {
    for (const auto& a : list_) a->addFrameRules(routes);
  }
  void resetSession() const {
    for (const auto& a : list_) a->resetSession();
  }
  void addOperations(platform::Bindings& bindings) const {
    for (const auto& a : list_) a->addOperations(bindings);
  }
  std::vector<std::string_view> names() const {
    std::vector<std::string_view> out;
    for (const auto& a : list_) out.push_back(a->name());
    return out;
  }

 private:
  std::vector<std::unique_ptr<Area>> list_;
};

}  // namespace tv::app
